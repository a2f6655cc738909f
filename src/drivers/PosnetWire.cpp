/*
 * Carries out the Posnet exchange for TvlPosnetPrinter, together with the helpers it relies on.
 * These are a table-driven CRC over a command's Win1250 bytes, a test of when the bytes read so
 * far form a whole reply, filters that strip control characters from field values, and a catalogue
 * that turns the printer's error codes into text. SendCommand runs the chain: AppendChecksum
 * closes the command with TAB, "#" and the CRC; Transact wraps it in STX and ETX, clears pending
 * input, writes it and, when waiting, reads until PosnetReplyComplete accepts the bytes.
 * DecodeReply then sorts the text into silence, refusal or success, and Conclude receives
 * CancelDocument as a callback. CloseAnswerIn does the same sorting for a close command whose
 * reply has to be picked out of leftover bytes.
 */
#include "drivers/PosnetWire.h"
#include "drivers/PosnetPrinter.h"

#include "support/CodePage.h"
#include "support/Text.h"

#include <array>

namespace velmora {

namespace {

// The CRC table kept as its high and low bytes.
struct PosnetCrcTable {
    // High[i] and Low[i] are the two halves of the 16-bit table entry for index i; PosnetChecksum
    // reads both arrays with the same index.
    std::array<quint8, 256> High{};
    std::array<quint8, 256> Low{};
};

// Being constexpr, the table is computed at compile time. Entry i is the 16-bit CRC of the single
// byte i: i is placed in the top byte and shifted left eight times.
constexpr PosnetCrcTable MakeCrcTable()
{
    PosnetCrcTable t;
    for (int i = 0; i < 256; ++i) {
        unsigned crc = unsigned(i) << 8;
        // When the bit about to leave (0x8000) is set, 0x1021 is xored in after the shift. crc is
        // unsigned and gathers bits above 16, but only its low 16 bits are stored below.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        // crc >> 8 cast to quint8 keeps bits 8 to 15, and quint8(crc) keeps bits 0 to 7, so any
        // higher bits from the shifting are discarded.
        t.High[i] = quint8(crc >> 8);
        t.Low[i] = quint8(crc);
    }
    return t;
}

// A namespace-scope constant built at compile time, so PosnetChecksum never depends on runtime
// initialisation order when it reads the table.
constexpr PosnetCrcTable CrcTable = MakeCrcTable();

// The error catalogue, one entry a code: the code, "=", and the text the
// user sees, which starts with the code in parentheses.
const char *const PosnetErrorEntries[] = {
    "1=(1) Nierozpoznana komenda",
    "2=(2) Brak obowiązkowego pola",
    "3=(3) Błąd konwersji pola (np.: przesłana została wartość z przecinkiem w polu którego wartość przesyła się w częściach setnych np.: 12,34 zamiast 1234, lub przekroczony zakres danych)",
    "4=(4) Błąd tokena",
    "5=(5) Zła suma kontrolna",
    "6=(6) Błąd budowy ramki, brak mnemonika parametru/ Puste pole (kolejno dwa tabulatory",
    "7=(7) Niewłaściwa długość nazwy rozkazu",
    "8=(8) Niewłaściwa długość tokena",
    "9=(9) Niewłaściwa długość sumy kontrolnej",
    "10=(10) Niewłaściwa długość pola danych",
    "11=(11) Zapełniony bufor odbiorczy",
    "12=(12) Nie można natychmiast przetworzyć rozkazu",
    "13=(13) Nierozpoznany token",
    "14=(14) Przekroczony rozmiar ramki",
    "15=(15) Błąd budowy ramki, brak sumy kontrolnej",
    "30=(30) Błąd nietypowy - rezygnacja, przerwanie funkcji",
    "50=(50) Błąd wykonywania operacji przez kasę.",
    "51=(51) Błąd wykonywania operacji przez kasę.",
    "52=(52) Błąd wykonywania operacji przez kasę.",
    "53=(53) Błąd wykonywania operacji przez kasę.",
    "54=(54) Błąd wykonywania operacji przez kasę.",
    "55=(55) Błąd wykonywania operacji przez kasę.",
    "56=(56) Błąd wykonywania operacji przez kasę.",
    "323=(323) Funkcja zablokowana w konfiguracji",
    "360=(360) Znaleziono zworę serwisową",
    "361=(361) Nie znaleziono zwory serwisowej",
    "364=(364) Błędne hasło",
    "365=(365) Błąd weryfikacji hasła",
    "382=(382) Próba wykonania raportu zerowego",
    "383=(383) Brak raportu dobowego.",
    "384=(384) Brak rekordu w pamięci",
    "400=(400) Błędna wartość",
    "404=(404) Wprowadzono nieprawidłowy kod kontrolny",
    "460=(460) Błąd zegara w trybie fiskalnym",
    "461=(461) Błąd zegara w trybie niefiskalnym",
    "462=(462) Zegar nie został ustawiony",
    "463=(463) Data zegara wcześniejsza od daty ostatniego zapisu",
    "464=(464) Zbyt duża zmiana czasu zegara",
    "480=(480) Drukarka już autoryzowana bezterminowo",
    "481=(481) Nie rozpoczęto jeszcze autoryzacji",
    "482=(482) Błędny kod autoryzacji",
    "483=(483) Blokada autoryzacji, wprowadź kod autoryzacji",
    "484=(484) Wykorzystano już maksymalną liczbę kodów autoryzacji",
    "485=(485) Okres autoryzacji upłynął",
    "486=(486) Błędny numer unikatowy w kodzie autoryzacji",
    "487=(487) Błąd zapisu kodu autoryzacji",
    "499=(499) Aktywny protokół Thermal. Proszę zmienić protokół.",
    "500=(500) Błąd konfiguracji protokołu komunikacyjnego",
    "501=(501) Nieobsługiwana prędkość transmisji",
    "502=(502) Błąd ustawień portu szeregowego",
    "503=(503) Port komunikacyjny zajęty",
    "700=(700) Błędny adres IP",
    "701=(701) Błędny numer portu TCP/IP",
    "702=(702) Błędna maska podsieci",
    "703=(703) Błędny adres bramy",
    "705=(705) Błędny adres serwera DNS",
    "706=(706) Błąd konfiguracji interfejsu sieciowego",
    "713=(713) Brak połączenia z siecią",
    "714=(714) Przekroczony czas oczekiwania na połączenie",
    "715=(715) Połączenie zostało zerwane",
    "716=(716) Błąd inicjalizacji modułu sieciowego",
    "717=(717) Błąd wysyłania danych",
    "718=(718) Błąd odbioru danych",
    "719=(719) Serwer odrzucił połączenie",
    "720=(720) Błędny adres serwera",
    "721=(721) Błąd certyfikatu serwera",
    "722=(722) Błąd nawiązywania szyfrowanego połączenia",
    "723=(723) Brak certyfikatu urządzenia",
    "724=(724) Certyfikat urządzenia utracił ważność",
    "726=(726) Błąd podpisu danych",
    "727=(727) Błąd weryfikacji podpisu",
    "728=(728) Błąd szyfrowania danych",
    "729=(729) Błąd odszyfrowania danych",
    "730=(730) Błąd generowania klucza",
    "731=(731) Brak klucza w module kryptograficznym",
    "732=(732) Błąd modułu kryptograficznego",
    "733=(733) Przepełnienie kolejki danych do wysłania",
    "734=(734) Brak danych do wysłania",
    "738=(738) Błąd komunikacji z repozytorium",
    "739=(739) Repozytorium odrzuciło paczkę danych",
    "740=(740) Błędny format odpowiedzi repozytorium",
    "741=(741) Przekroczony czas oczekiwania na odpowiedź repozytorium",
    "745=(745) Błąd pobierania aktualizacji",
    "746=(746) Błędna suma kontrolna aktualizacji",
    "747=(747) Błąd instalacji aktualizacji",
    "748=(748) Aktualizacja niedostępna",
    "752=(752) Protokół Thermal jest niedostępny po interfejsie TCP/IP.",
    "762=(762) Interfejs niedostępny w bieżącej konfiguracji",
    "820=(820) Błąd odczytu karty pamięci",
    "821=(821) Błąd zapisu na kartę pamięci",
    "857=(857) Brak karty pamięci",
    "1000=(1000) Błąd fatalny modułu fiskalnego",
    "1001=(1001) Wypięta pamięć fiskalna",
    "1002=(1002) Błąd zapisu do pamięci fiskalnej",
    "1003=(1003) Nieznany błąd modułu fiskalnego",
    "1004=(1004) Błędne sumy kontrolne pamięci fiskalnej",
    "1005=(1005) Błąd w pierwszym bloku kontrolnym",
    "1006=(1006) Błąd w drugim bloku kontrolnym",
    "1007=(1007) Błędny identyfikator rekordu",
    "1008=(1008) Błąd inicjalizacji adresu startowego",
    "1009=(1009) Adres startowy już zainicjowany",
    "1010=(1010) Numer unikatowy już zapisany",
    "1011=(1011) Brak numeru unikatowego w trybie fiskalnym",
    "1012=(1012) Błąd zapisu numeru unikatowego",
    "1013=(1013) Przepełnienie numerów unikatowych",
    "1014=(1014) Błędny język w numerze unikatowym",
    "1015=(1015) Więcej niż jeden numer NIP",
    "1016=(1016) Drukarka w trybie tylko do odczytu bez rekordu fiskalizacji",
    "1017=(1017) Przekroczono liczbę zerowań pamięci RAM",
    "1018=(1018) Przekroczono liczbę raportów dobowych",
    "1019=(1019) Błąd weryfikacji numeru unikatowego",
    "1020=(1020) Błąd weryfikacji statystyk raportu dobowego",
    "1021=(1021) Błąd odczytu danych do weryfikacji pamięci fiskalnej",
    "1022=(1022) Błąd zapisu danych do weryfikacji pamięci fiskalnej",
    "1023=(1023) Zbyt mała pojemność pamięci fiskalnej",
    "1024=(1024) Niezainicjowany obszar danych w pamięci fiskalnej",
    "1025=(1025) Błędny format numeru unikatowego",
    "1026=(1026) Za dużo uszkodzonych bloków w pamięci fiskalnej",
    "1027=(1027) Błąd oznaczenia uszkodzonego bloku",
    "1028=(1028) Rekord w pamięci fiskalnej nie istnieje",
    "1029=(1029) Rekord w pamięci fiskalnej z datą późniejszą od bieżącej",
    "1036=(1036) Błąd odczytu pamięci fiskalnej",
    "1037=(1037) Pamięć fiskalna zapełniona",
    "1038=(1038) Pamięć fiskalna bliska zapełnienia",
    "1039=(1039) Przekroczono liczbę zmian stawek VAT",
    "1040=(1040) Przekroczono liczbę zmian waluty ewidencyjnej",
    "1041=(1041) Błąd zapisu zmiany waluty ewidencyjnej",
    "1044=(1044) Błąd zapisu rekordu zerowania pamięci RAM",
    "1045=(1045) Błąd zapisu rekordu raportu dobowego",
    "1050=(1050) Błąd pamięci chronionej",
    "1051=(1051) Brak pamięci chronionej",
    "1052=(1052) Pamięć chroniona zapełniona",
    "1053=(1053) Błąd zapisu do pamięci chronionej",
    "1054=(1054) Błąd odczytu z pamięci chronionej",
    "1055=(1055) Błąd weryfikacji danych w pamięci chronionej",
    "1056=(1056) Pamięć chroniona niezgodna z pamięcią fiskalną",
    "1057=(1057) Pamięć chroniona nie została zamknięta",
    "1060=(1060) Błąd formatowania pamięci chronionej",
    "1061=(1061) Pamięć chroniona już zainicjowana",
    "1062=(1062) Brak wolnego miejsca w pamięci chronionej",
    "1063=(1063) Przekroczony rozmiar pliku w pamięci chronionej",
    "1064=(1064) Nie znaleziono pliku w pamięci chronionej",
    "1066=(1066) Błąd systemu plików pamięci chronionej",
    "1067=(1067) Błędna sygnatura dokumentu w pamięci chronionej",
    "1068=(1068) Błąd zamknięcia pamięci chronionej",
    "1069=(1069) Błąd odczytu raportu z pamięci chronionej",
    "1070=(1070) Wydruk z pamięci chronionej jest otwarty",
    "1071=(1071) Wydruk z pamięci chronionej nie jest otwarty",
    "1072=(1072) Brak dokumentów w podanym zakresie",
    "1073=(1073) Błędny zakres dokumentów",
    "1074=(1074) Przerwano wydruk kopii z pamięci chronionej",
    "1075=(1075) Błąd weryfikacji skrótu dokumentu",
    "1076=(1076) Błędny numer pamięci chronionej",
    "1077=(1077) Brak zamkniętej pamięci chronionej",
    "1078=(1078) Pamięć chroniona nie jest zamknięta",
    "1079=(1079) Błąd nośnika pamięci chronionej",
    "1100=(1100) Brak odpowiedzi modułu fiskalnego",
    "1101=(1101) Błąd komunikacji z modułem fiskalnym",
    "1102=(1102) Błędna odpowiedź modułu fiskalnego",
    "1103=(1103) Moduł fiskalny zajęty",
    "1104=(1104) Błąd synchronizacji z modułem fiskalnym",
    "1105=(1105) Niezgodność wersji modułu fiskalnego",
    "1106=(1106) Moduł fiskalny zablokowany",
    "1107=(1107) Błąd inicjalizacji modułu fiskalnego",
    "1200=(1200) Brak podpisu programu pracy",
    "1210=(1210) Błędna suma kontrolna programu pracy",
    "1211=(1211) Błąd weryfikacji programu pracy",
    "1950=(1950) Przekroczony zakres totalizerów paragonu",
    "1951=(1951) Wpłata formą płatności przekracza maksymalną wpłatę",
    "1952=(1952) Suma form płatności przekracza maksymalną wpłatę",
    "1953=(1953) Formy płatności pokrywają już kwotę do zapłaty",
    "1954=(1954) Wpłata reszty przekracza maksymalną wpłatę",
    "1955=(1955) Suma form płatności przekracza maksymalną kwotę",
    "1956=(1956) Przekroczony zakres kwoty total",
    "1957=(1957) Przekroczony maksymalny zakres paragonu",
    "1958=(1958) Przekroczony zakres wartości opakowań",
    "1959=(1959) Przekroczony zakres wartości opakowań przy stornowaniu",
    "1961=(1961) Wpłata reszty zbyt duża",
    "1962=(1962) Wpłata formą płatności o wartości zero",
    "1963=(1963) Przekroczony zakres ilości",
    "1964=(1964) Przekroczony zakres ceny",
    "1965=(1965) Przekroczony zakres wartości pozycji",
    "1966=(1966) Przekroczona liczba pozycji paragonu",
    "1980=(1980) Przekroczony zakres kwoty bazowej rabatu/narzutu",
    "1981=(1981) Przekroczony zakres kwoty po rabacie/narzucie",
    "1982=(1982) Błąd obliczania rabatu/narzutu",
    "1983=(1983) Wartość bazowa ujemna lub równa zero",
    "1984=(1984) Wartość rabatu/narzutu równa zero",
    "1985=(1985) Wartość po rabacie ujemna lub równa zero",
    "1990=(1990) Niedozwolone stornowanie towaru - błędny stan transakcji",
    "1991=(1991) Niedozwolony rabat/narzut - błędny stan transakcji",
    "1992=(1992) Błąd pola VAT",
    "2000=(2000) Błąd pola VAT ( błędny numer stawki lub nieaktywna stawka)",
    "2001=(2001) Błąd pola nazwy towaru",
    "2002=(2002) Błąd pola ilości towaru",
    "2003=(2003) Błąd pola ceny towaru",
    "2004=(2004) Brak aktywnych stawek VAT.",
    "2005=(2005) Brak trybu transakcji.",
    "2006=(2006) Błąd pola cena ( cena <= 0 )",
    "2007=(2007) Błąd pola ilość ( ilość <= 0 )",
    "2008=(2008) Błąd kwoty total",
    "2009=(2009) Błędna wartość opakowań zwrotnych",
    "2010=(2010) Przekroczony zakres totalizerów dobowych",
    "2020=(2020) Wymagany raport dobowy przed rozpoczęciem sprzedaży",
    "2022=(2022) Zbyt duża różnica dat",
    "2023=(2023) Zmiana czasu większa niż dopuszczalna w trybie fiskalnym",
    "2024=(2024) Błędny format daty",
    "2025=(2025) Data wcześniejsza od daty ostatniego zapisu w pamięci fiskalnej",
    "2026=(2026) Błąd zegara",
    "2027=(2027) Przekroczono maksymalną liczbę zmian stawek VAT",
    "2028=(2028) Próba zdefiniowania identycznych stawek VAT",
    "2029=(2029) Stawki VAT są już zaprogramowane",
    "2030=(2030) Próba zdefiniowania wszystkich stawek jako nieaktywnych",
    "2031=(2031) Błędny numer NIP",
    "2032=(2032) Błąd numeru unikatowego pamięci fiskalnej",
    "2033=(2033) Urządzenie w trybie fiskalnym",
    "2034=(2034) Urządzenie w trybie niefiskalnym",
    "2035=(2035) Niezerowe totalizery",
    "2036=(2036) Urządzenie w trybie tylko do odczytu",
    "2037=(2037) Urządzenie nie jest w trybie tylko do odczytu",
    "2038=(2038) Urządzenie w trybie transakcji",
    "2039=(2039) Zerowe totalizery",
    "2040=(2040) Błąd obliczeń, przepełnienie przy mnożeniu lub dzieleniu",
    "2041=(2041) Próba zakończenia transakcji bez pozycji sprzedaży",
    "2042=(2042) Błędny format daty początkowej",
    "2043=(2043) Błędny format daty końcowej",
    "2044=(2044) Próba wykonania raportu miesięcznego za bieżący miesiąc",
    "2045=(2045) Data początkowa późniejsza od bieżącej daty",
    "2046=(2046) Data końcowa wcześniejsza od daty fiskalizacji",
    "2047=(2047) Numer początkowy lub końcowy równy zero",
    "2048=(2048) Numer początkowy większy od numeru końcowego",
    "2049=(2049) Numer raportu zbyt duży",
    "2050=(2050) Data początkowa późniejsza od daty końcowej",
    "2051=(2051) Brak pamięci w buforze tekstów",
    "2052=(2052) Brak pamięci w buforze transakcji",
    "2054=(2054) Formy płatności nie pokrywają kwoty do zapłaty lub reszty",
    "2055=(2055) Błędna nazwa (pusta lub za długa)",
    "2056=(2056) Pusty tekst",
    "2057=(2057) Przekroczona długość tekstu",
    "2058=(2058) Błędna liczba linii",
    "2059=(2059) Błędny identyfikator linii",
    "2060=(2060) Błędny stan transakcji",
    "2062=(2062) Jest wydrukowana część dokumentu",
    "2063=(2063) Błędny parametr",
    "2064=(2064) Brak rozpoczęcia wydruku lub transakcji",
    "2067=(2067) Błąd ustawień konfiguracyjnych wydruku",
    "2070=(2070) Data przeglądu wcześniejsza od daty systemowej",
    "2074=(2074) Brak wystarczającej gotówki w kasie",
    "2080=(2080) Błąd konfiguracji waluty",
    "2081=(2081) Zmiana waluty niedozwolona w bieżącym stanie",
    "2094=(2094) Błędny kod kreskowy",
    "2095=(2095) Przekroczona długość kodu kreskowego",
    "2096=(2096) Kod kreskowy niedostępny na tym wydruku",
    "2101=(2101) Zapełnienie bazy towarowej",
    "2102=(2102) Stawka nieaktywna",
    "2103=(2103) Nieprawidłowa stawka VAT towaru",
    "2104=(2104) Błąd nazwy towaru",
    "2105=(2105) Błąd przypisania stawki do towaru",
    "2106=(2106) Towar zablokowany",
    "2107=(2107) Nie znaleziono towaru w bazie danych",
    "2110=(2110) Błąd bazy towarowej",
    "2501=(2501) Błędny numer wydruku niefiskalnego",
    "2502=(2502) Błędny identyfikator linii wydruku niefiskalnego",
    "2503=(2503) Błędny identyfikator nagłówka wydruku niefiskalnego",
    "2504=(2504) Zbyt mało parametrów wydruku niefiskalnego",
    "2505=(2505) Wydruk niefiskalny nie został rozpoczęty",
    "2506=(2506) Wydruk niefiskalny jest już rozpoczęty",
    "2507=(2507) Błędny identyfikator komendy wydruku niefiskalnego",
    "2508=(2508) Przekroczona liczba linii wydruku niefiskalnego",
    "2509=(2509) Wydruk niefiskalny niedostępny w bieżącym stanie",
    "2521=(2521) Faktura jest już rozpoczęta",
    "2522=(2522) Faktura nie została rozpoczęta",
    "2523=(2523) Błędna stawka VAT na fakturze",
    "2532=(2532) Błędna liczba kopii faktury",
    "2533=(2533) Pusty numer faktury",
    "2534=(2534) Błędne dane nabywcy na fakturze",
    "2535=(2535) Przekroczona liczba linii danych dodatkowych faktury",
    "2600=(2600) Błędny typ rabatu/narzutu",
    "2601=(2601) Wartość rabatu/narzutu spoza zakresu",
    "2701=(2701) Błędny identyfikator stawki podatkowej",
    "2702=(2702) Błędny identyfikator linii stopki",
    "2703=(2703) Przekroczona liczba linii stopki",
    "2704=(2704) Zbyt słaby akumulator",
    "2705=(2705) Błędny identyfikator formy płatności",
    "2706=(2706) Przekroczona liczba form płatności",
    "2710=(2710) Usługa o podanym identyfikatorze nie jest uruchomiona",
    "2712=(2712) Usługa o podanym identyfikatorze jest już uruchomiona",
    "2801=(2801) Błąd weryfikacji wartości rabatu/narzutu",
    "2802=(2802) Błąd weryfikacji linii sprzedaży",
    "2803=(2803) Błąd weryfikacji opakowania",
    "2804=(2804) Błąd weryfikacji formy płatności",
    "2805=(2805) Błąd weryfikacji wydruku fiskalnego",
    "2806=(2806) Błąd weryfikacji opakowań zwrotnych",
    "2807=(2807) Błąd weryfikacji sumy paragonu",
    "2808=(2808) Błąd weryfikacji reszty",
    "2809=(2809) Błąd weryfikacji numeru dokumentu",
    "2810=(2810) Błąd weryfikacji danych nabywcy",
    "2851=(2851) Błąd weryfikacji stawek VAT",
    "2852=(2852) Niezgodność w bloku kontrolnym",
    "2853=(2853) Błąd weryfikacji totalizerów",
    "2900=(2900) Brak danych w pamięci fiskalnej",
    "2901=(2901) Błędny numer rekordu pamięci fiskalnej",
    "2902=(2902) Błędny typ rekordu pamięci fiskalnej",
    "2903=(2903) Błąd odczytu rekordu pamięci fiskalnej",
    "2904=(2904) Przekroczony zakres odczytu pamięci fiskalnej",
    "2907=(2907) Brak raportu dobowego w podanym zakresie",
    "2908=(2908) Brak raportów w podanym okresie",
    "2911=(2911) Błędny zakres raportu okresowego",
    "2916=(2916) Raport okresowy został przerwany",
    "2917=(2917) Brak zgody na wykonanie raportu",
    "2918=(2918) Raport niedostępny w trybie niefiskalnym",
    "2930=(2930) Błąd wydruku raportu",
    "3051=(3051) Błąd wyświetlacza klienta",
    "3052=(3052) Brak wyświetlacza klienta",
    "3053=(3053) Błędny numer linii wyświetlacza",
    "3054=(3054) Przekroczona długość tekstu na wyświetlaczu",
    "3055=(3055) Błędny identyfikator wyświetlacza",
    "3056=(3056) Wyświetlacz zajęty",
    "3080=(3080) Błąd szuflady",
    "3084=(3084) Szuflada jest otwarta",
    "3085=(3085) Brak podłączonej szuflady",
    "3100=(3100) Błąd mechanizmu drukującego",
    "3102=(3102) Brak papieru",
    "3103=(3103) Podniesiona dźwignia lub otwarta pokrywa mechanizmu",
    "3104=(3104) Przegrzanie głowicy drukującej",
    "3105=(3105) Błąd obcinacza papieru",
    "3106=(3106) Zbyt niskie napięcie zasilania mechanizmu",
    "3107=(3107) Mechanizm drukujący zajęty",
    "3110=(3110) Błąd kopii elektronicznej",
    "3200=(3200) Błąd konfiguracji nagłówka",
    "3201=(3201) Pusty nagłówek",
    "3202=(3202) Przekroczona liczba linii nagłówka",
    "3203=(3203) Przekroczona długość linii nagłówka",
    "3205=(3205) Błąd zapisu nagłówka",
    "3206=(3206) Nagłówek nie został zaprogramowany",
    "3207=(3207) Zmiana nagłówka niedozwolona w trybie transakcji",
    "3208=(3208) Błędny atrybut linii nagłówka",
    "3209=(3209) Błąd grafiki w nagłówku",
    "3210=(3210) Przekroczona liczba zmian nagłówka",
    "3220=(3220) Błędny identyfikator grafiki",
    "3221=(3221) Grafika nie została zaprogramowana",
    "3222=(3222) Przekroczony rozmiar grafiki",
    "3250=(3250) Błędny identyfikator kasjera",
    "3251=(3251) Kasjer nie jest zalogowany",
    "3252=(3252) Kasjer jest już zalogowany",
    "3253=(3253) Błędne hasło kasjera",
    "3254=(3254) Przekroczona liczba kasjerów",
    "3255=(3255) Błędna nazwa kasjera",
    "3256=(3256) Błędny numer kasy",
    "3257=(3257) Zmiana kasjera niedozwolona w trybie transakcji",
    "3258=(3258) Brak uprawnień kasjera",
    "3260=(3260) Błędny numer zmiany",
    "3261=(3261) Zmiana nie została rozpoczęta",
    "3262=(3262) Zmiana jest już rozpoczęta",
    "3263=(3263) Brak raportu zmianowego",
    "3280=(3280) Błąd konfiguracji waluty ewidencyjnej",
    "3281=(3281) Błędny kurs waluty",
    "3282=(3282) Błędna nazwa waluty",
    "3283=(3283) Zmiana waluty jest już zaplanowana",
    "3432=(3432) Błąd konfiguracji jednostki miary",
    "3440=(3440) Błędny typ dokumentu",
    "3441=(3441) Dokument nie został rozpoczęty",
    "3442=(3442) Dokument jest już rozpoczęty",
    "3444=(3444) Błędny numer dokumentu",
    "3445=(3445) Przekroczona liczba linii dokumentu",
    "3446=(3446) Błędna linia dokumentu",
    "3447=(3447) Błędny format linii dokumentu",
    "3448=(3448) Dokument niedostępny w bieżącym stanie",
    "3449=(3449) Błąd zamknięcia dokumentu",
    "3450=(3450) Błąd anulowania dokumentu",
    "3451=(3451) Przekroczona długość dokumentu",
    "3459=(3459) Błąd konfiguracji wydruku dokumentu",
    "3460=(3460) Brak miejsca w buforze dokumentu",
    "3461=(3461) Błąd kopii dokumentu",
    "3465=(3465) Błędny kod waluty",
    "3466=(3466) Błędny kurs przeliczeniowy waluty",
    "3470=(3470) Błąd konfiguracji interfejsu komunikacyjnego",
    "3471=(3471) Interfejs komunikacyjny zajęty",
    "3472=(3472) Błędny interfejs komunikacyjny",
    "3500=(3500) Błąd ustawień czasu",
    "3501=(3501) Błędna strefa czasowa",
    "3502=(3502) Błąd synchronizacji czasu",
    "3503=(3503) Brak serwera czasu",
    "3504=(3504) Przekroczona dopuszczalna korekta czasu",
    "3520=(3520) Błąd konfiguracji serwisowej",
    "3700=(3700) Błąd połączenia z repozytorium",
    "3701=(3701) Błędny identyfikator repozytorium",
    "3702=(3702) Błędny adres repozytorium",
    "3703=(3703) Przekroczony czas połączenia z repozytorium",
    "3704=(3704) Brak odpowiedzi repozytorium",
    "3705=(3705) Błędna odpowiedź repozytorium",
    "3706=(3706) Repozytorium odrzuciło żądanie",
    "3707=(3707) Błąd uwierzytelnienia w repozytorium",
    "3708=(3708) Błąd przesyłania danych do repozytorium",
    "3709=(3709) Błąd pobierania danych z repozytorium",
    "3710=(3710) Przekroczony termin przesłania danych",
    "3711=(3711) Brak danych do przesłania",
    "3712=(3712) Przesyłanie danych w toku",
    "3713=(3713) Przesyłanie danych zostało przerwane",
    "3714=(3714) Błędny harmonogram przesyłania danych",
    "3720=(3720) Błąd kolejki komunikatów",
    "3721=(3721) Kolejka komunikatów pełna",
    "3722=(3722) Kolejka komunikatów pusta",
    "3723=(3723) Błędny typ komunikatu",
    "3724=(3724) Błędny format komunikatu",
    "3725=(3725) Błąd podpisu komunikatu",
    "3726=(3726) Błąd szyfrowania komunikatu",
    "3727=(3727) Komunikat został odrzucony",
    "3728=(3728) Przekroczona liczba prób wysłania komunikatu",
    "3729=(3729) Błąd potwierdzenia komunikatu",
    "3730=(3730) Brak potwierdzenia komunikatu",
    "3731=(3731) Komunikat przeterminowany",
    "3732=(3732) Błędny numer komunikatu",
    "3733=(3733) Komunikat został już wysłany",
    "3750=(3750) Błąd modułu kryptograficznego",
    "3751=(3751) Brak klucza w module kryptograficznym",
    "3752=(3752) Błąd certyfikatu",
    "3901=(3901) Błędny identyfikator towaru",
    "3902=(3902) Błędna nazwa towaru",
    "3903=(3903) Błędna stawka towaru",
    "3904=(3904) Błędna cena towaru",
    "3905=(3905) Błędna ilość towaru",
    "3906=(3906) Błędna wartość towaru",
    "3907=(3907) Błędna jednostka miary",
    "3908=(3908) Błędny kod towaru",
    "3909=(3909) Błędny opis towaru",
    "3910=(3910) Błędny rabat towaru",
    "3911=(3911) Błędny narzut towaru",
    "3912=(3912) Błędna wartość rabatu/narzutu towaru",
    "3913=(3913) Błędna nazwa rabatu/narzutu",
    "3914=(3914) Błędna wartość opakowania",
    "3915=(3915) Błędna ilość opakowania",
    "3916=(3916) Błędny numer opakowania",
    "3917=(3917) Błędna nazwa formy płatności",
    "3918=(3918) Błędna wartość formy płatności",
    "3919=(3919) Błędna wartość reszty",
    "3920=(3920) Błędny tekst linii stopki",
    "3921=(3921) Błędny numer systemowy",
    "3922=(3922) Błędny numer kasy",
    "3923=(3923) Błędny numer kasjera",
    "3924=(3924) Błędny numer transakcji",
    "3926=(3926) Błędny numer NIP nabywcy",
    "4100=(4100) Błąd pamięci RAM",
    "4105=(4105) Błąd pamięci programu",
    "4201=(4201) Błąd zasilania",
    "4202=(4202) Niskie napięcie akumulatora",
    "4203=(4203) Akumulator rozładowany",
    "4204=(4204) Błąd ładowania akumulatora",
    "4205=(4205) Brak akumulatora",
    "4206=(4206) Zbyt wysoka temperatura urządzenia",
    "4207=(4207) Zbyt niska temperatura urządzenia",
    "4208=(4208) Błąd czujnika temperatury",
    "4209=(4209) Błąd wentylatora",
    "4255=(4255) Błąd krytyczny urządzenia",
};

} // namespace

// ---- check value, completeness, field values, catalogue ----

QString PosnetChecksum(const QByteArray &Data)
{
    // Both halves start at zero. For each byte, the index is the high half xored with the byte.
    // The low half moves up, xored with the entry's high byte, and the entry's low byte becomes
    // the new low half. This is the byte-wise form of shifting the 16-bit value left by eight.
    quint8 high = 0, low = 0;
    for (const char ch : Data) {
        // quint8(ch) turns a char above 0x7F, which may be negative, into 0..255, so the index
        // always stays inside the 256-entry arrays.
        const quint8 i = high ^ quint8(ch);
        high = low ^ CrcTable.High[i];
        low = CrcTable.Low[i];
    }
    // Four upper-case hex digits with zero padding: a value of 0x0A3F gives "0A3F", never "a3f" or
    // "A3F".
    return QStringLiteral("%1").arg((unsigned(high) << 8) | low, 4, 16, QChar('0')).toUpper();
}

// Prefix is the sent frame up to and including its first TAB, that is STX plus the command name. A
// reply that begins with that echo is complete once an ETX appears at or after the end of the
// prefix.
bool PosnetReplyComplete(const QByteArray &Reply, const QByteArray &Prefix)
{
    if (Reply.startsWith(Prefix))
        return Reply.indexOf(PosnetETX, Prefix.size()) >= 0;
    // A reply headed by "ERR\t" instead of the echo counts as complete as soon as an ETX follows
    // the ERR, wherever the ERR stands in the bytes.
    const qsizetype err = Reply.indexOf(QByteArrayLiteral("ERR\t"));
    if (err >= 0 && Reply.indexOf(PosnetETX, err) >= 0)
        return true;
    // Otherwise the echo may sit after leftover bytes. The reply then needs the prefix somewhere
    // and an ETX as its last byte: junk + STX "scnt\t..." + ETX is complete, while the same bytes
    // without the final ETX keep the caller reading.
    return Reply.contains(Prefix) && Reply.endsWith(PosnetETX);
}

// Copies Value, keeping characters from U+0020 upward except U+007F. TAB, STX, ETX and the other
// control characters are dropped, so a value cannot break a field or end a frame. Letters above
// U+007F, accented ones included, pass through unchanged.
static QString DropControls(const QString &Value, bool KeepLineBreaks)
{
    QString out;
    out.reserve(Value.size());
    for (const QChar c : Value) {
        const char16_t u = c.unicode();
        // CR and LF are below U+0020, so they can only get through this second branch, and only
        // when KeepLineBreaks is set.
        if (u >= 0x20 && u != 0x7F)
            out += c;
        else if (KeepLineBreaks && (u == '\r' || u == '\n'))
            out += c;
    }
    return out;
}

// For a single field value: every control character is removed, CR and LF included.
QString PosnetValue(const QString &Value)
{
    return DropControls(Value, false);
}

// For multi-line text: like PosnetValue, but CR and LF survive, so "a\tb\r\nc" becomes "ab\r\nc".
QString PosnetLines(const QString &Value)
{
    return DropControls(Value, true);
}

// The map is built on the first call from PosnetErrorEntries. A function-local static is
// initialised once even when first calls overlap, and every later call returns the same map.
const std::map<int, QString> &PosnetErrorTexts()
{
    static const std::map<int, QString> texts = [] {
        std::map<int, QString> m;
        for (const char *entry : PosnetErrorEntries) {
            const QString line = QString::fromUtf8(entry);
            // The split is at the first "=", so an "=" inside the text would stay in the text.
            // "2031=(2031) ..." gives key 2031 and the text from "(2031)" onward, code in
            // parentheses included.
            const qsizetype eq = line.indexOf('=');
            // emplace leaves an existing key untouched, so if a code appeared twice the earlier
            // entry would be kept.
            m.emplace(line.left(eq).toInt(), line.mid(eq + 1));
        }
        return m;
    }();
    return texts;
}

// Every catalogue text is non-empty, and so is the fallback. An unknown code, such as 9999 or the
// -1 that ReadErrorCode returns for a non-numeric code, gives the number followed by a fixed note,
// e.g. "-1: ...".
QString PosnetErrorText(int Code)
{
    const auto &texts = PosnetErrorTexts();
    const auto it = texts.find(Code);
    if (it != texts.end())
        return it->second;
    return QString::number(Code) + QStringLiteral(": Niewykryty kod błędu.");
}

// ---- the exchange ----

QByteArray TvlPosnetPrinter::Checksum(const QByteArray &Data)
{
    // The base-class hook returns the same CRC as PosnetChecksum, given as its four hex characters
    // in bytes.
    return PosnetChecksum(Data).toLatin1();
}

// A non-empty command gets a closing TAB unless it already ends with one. The CRC covers the
// Win1250 bytes of that text, TAB included but "#" excluded. "scnt" and "scnt\t" both become
// "scnt\t#" plus the CRC of "scnt\t". An empty command receives no TAB.
QString TvlPosnetPrinter::AppendChecksum(const QString &Command)
{
    QString text = Command;
    if (!text.isEmpty() && !text.endsWith(QChar(PosnetTAB)))
        text += QChar(PosnetTAB);
    return text + '#' + PosnetChecksum(ToWin1250(text));
}

// Command must already carry its CRC; SendCommand passes AppendChecksum's output. The text is
// encoded in Win1250 and wrapped in STX and ETX.
QString TvlPosnetPrinter::Transact(const QString &Command, bool Wait)
{
    const QByteArray frame = PosnetSTX + ToWin1250(Command) + PosnetETX;
    // The reply is recognised by the sent frame up to and including its first TAB. A frame without
    // any TAB would use the whole frame, ETX included, as the prefix.
    const qsizetype tab = frame.indexOf(PosnetTAB);
    const QByteArray prefix = tab < 0 ? frame : frame.left(tab + 1);
    static const QByteArray accept{"\t\x02\x03\r\n", 5};

    // The printer answers every command, also those sent without waiting
    // (the reports): a reply left over from one of them must not be taken
    // for the reply of this command.
    DiscardInput();
    // The frame is written only after the old input has been discarded; the reverse order could
    // throw away the start of this command's own reply.
    WriteData(frame);
    QByteArray reply;
    // Without Wait nothing is read, and the empty result is still decoded and logged. DecodeReply
    // treats that as success only because Waited is then false.
    if (Wait) {
        // tries and received are kept across rounds and handed to WaitMore. The loop ends on a
        // complete reply or when WaitMore returns false; in the latter case whatever was gathered,
        // possibly nothing, is returned.
        int tries = 0;
        qint64 received = 0;
        for (;;) {
            const QByteArray chunk = ReadUntil(quint8(PosnetETX), 255, accept);
            // Chunks accumulate, and the completeness test always sees the whole reply, so a reply
            // split across several reads is still recognised.
            reply += chunk;
            // DC1 bytes are removed from the whole reply after every chunk, before the test, so a
            // DC1 never stands between the echoed prefix and the rest.
            reply.replace(PosnetDC1, QByteArray());
            if (PosnetReplyComplete(reply, prefix))
                break;
            if (!WaitMore(chunk.size(), tries, received, QStringLiteral("Posnet SendCommand: ")))
                break;
        }
    }
    // The reply is decoded from Win1250 and logged whether it is complete or was cut short by
    // WaitMore.
    const QString text = FromWin1250(reply);
    DoLog(text);
    return text;
}

// Only the first "?" counts, wherever it stands. For example, "x\t?2041\t#1A2B" gives 2041,
// "?12a\t" gives -1, a "?" with nothing after it gives -1 because empty text is not a number, and
// a reply without "?" gives 0.
int TvlPosnetPrinter::ReadErrorCode(const QString &Reply)
{
    const qsizetype mark = Reply.indexOf('?');
    if (mark < 0)
        return 0;
    const qsizetype tab = Reply.indexOf(QChar(PosnetTAB), mark + 1);
    // Without a TAB after the "?", the digits run to the end of the reply, so "?2041" at the very
    // end still gives 2041.
    const QString digits = tab < 0 ? Reply.mid(mark + 1) : Reply.mid(mark + 1, tab - mark - 1);
    bool ok = false;
    const int code = digits.toInt(&ok, 10);
    return ok ? code : -1;
}

// Fields are the text after the first TAB. With no TAB at all, indexOf gives -1, mid(0) keeps the
// whole reply, and that is searched instead.
QString TvlPosnetPrinter::ReplyField(const QString &Reply, const QString &Name)
{
    if (Reply.isEmpty())
        return {};
    // STX and the echoed command name go; the rest are fields.
    const QString fields = Reply.mid(Reply.indexOf(QChar(PosnetTAB)) + 1);
    const QString name = Name.toLower();
    // Each field's first two characters, lowered, are compared with the lowered Name, so only a
    // two-character Name can ever match. The first match wins and its rest is trimmed: "STX
    // scnt\tbn 123\thn7" with Name "BN" gives "123".
    for (const QString &field : fields.split(QChar(PosnetTAB)))
        if (field.left(2).toLower() == name)
            return TrimText(field.mid(2));
    return {};
}

// Multiplies by 100 and formats with two decimals, then keeps only what precedes the first ".";
// 12.34 becomes 1234.00, which gives "1234".
QString TvlPosnetPrinter::FormatHundredths(double Value)
{
    // Rounded to two decimals first, so 0.29 (28.999... hundredths) gives 29.
    const QString text = FormatDecimal(2, Value * 100);
    // If the formatted text has no ".", indexOf gives -1 and left(-1) returns the whole text.
    return text.left(text.indexOf('.'));
}

QString TvlPosnetPrinter::SendCommand(const QString &CMD, bool Wait)
{
    // The checked command is logged here before Transact, and Transact logs the reply, so each
    // command appears in the log ahead of its answer.
    const QString full = AppendChecksum(CMD);
    DoLog(full);
    const QString reply = Transact(full, Wait);
    // CancelDocument is handed to Conclude as a callback. Because it is a member call, any
    // "trcancel" it sends goes back through this same SendCommand path.
    return Conclude(DecodeReply(reply, Wait), [this] { CancelDocument(); });
}

// Order matters: the silence test comes first. An unwaited command always has an empty reply,
// which ReadErrorCode reads as 0, so it ends as Done with empty text and is never refused.
TCommandReply TvlPosnetPrinter::DecodeReply(const QString &Reply, bool Waited)
{
    // Silence is no answer: the printer is off or the link is gone, and the
    // command may not have been carried out.
    if (Waited && Reply.isEmpty())
        return TCommandReply::Silent(QStringLiteral("Transmission error"));
    // Any non-zero code counts as a refusal, and that includes -1 for a "?" without a number,
    // which is logged with the catalogue's fallback text.
    const int code = ReadErrorCode(Reply);
    if (code != 0) {
        const QString text = PosnetErrorText(code);
        DoLog(text);
        return TCommandReply::Refused(code, text);
    }
    // Done carries the full reply text, so callers can read fields from it with ReplyField.
    return TCommandReply::Done(Reply);
}

// The close's own reply, or the printer's refusal of it, among the frames a
// serial line still delivered.
TCommandReply TvlPosnetPrinter::CloseAnswerIn(const QByteArray &Stale)
{
    // The leftover bytes are split at each ETX. Within a piece, only the text after the last STX
    // is used, so noise or a half frame before it is dropped. A piece with no STX at all is
    // skipped.
    for (const QByteArray &piece : Stale.split(PosnetETX)) {
        const qsizetype stx = piece.lastIndexOf(PosnetSTX);
        if (stx < 0)
            continue;
        const QString frame = FromWin1250(piece.mid(stx + 1));
        // The frame's first TAB-separated part is its name: the echoed command for a normal reply,
        // or "ERR" for a refusal.
        const QString name = frame.section(QChar(PosnetTAB), 0, 0);
        const bool close = name == QLatin1String("trend") || name == QLatin1String("trftrend");
        // A refusal is an ERR frame that names the refused close in a "cm" field bounded by TABs,
        // e.g. "ERR\tcmtrend\t?2041\t...". Frames that answer other commands are passed over.
        const bool refusal = name == QLatin1String("ERR") &&
                             (frame.contains(QLatin1String("\tcmtrend\t")) ||
                              frame.contains(QLatin1String("\tcmtrftrend\t")));
        if (!close && !refusal)
            continue;
        // The first matching frame decides. No "?" code means the close went through and the frame
        // is its reply; any code, -1 included, gives the refusal with catalogue text.
        const int code = ReadErrorCode(frame);
        if (code == 0)
            return TCommandReply::Done(frame);
        return TCommandReply::Refused(code, PosnetErrorText(code));
    }
    // When no frame belongs to the close, the result is Silent with empty text, unlike the
    // "Transmission error" text that DecodeReply gives.
    return TCommandReply::Silent({});
}

void TvlPosnetPrinter::CancelDocument()
{
    // The flag is cleared before "trcancel" is sent, so it is already off while trcancel's own
    // reply passes through SendCommand and Conclude. Nothing here sets it again afterwards.
    fCancelDocumentOnError = false;
    SendCommand(QStringLiteral("trcancel"), true);
}

} // namespace velmora
