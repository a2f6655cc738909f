#pragma once
// What to do when this account may not open a file the program needs: the
// serial device of the printer, or config.ini with the cloud's secrets. In
// Polish, for the person at the till and the one who looks after the
// computer: which group grants the access and the command that adds the
// account to it. Plain functions, any thread; they only look at the file.
//
// On Debian a serial device belongs to the group "dialout"; the package
// installs /etc/quillmark/config.ini as root:quillmark, mode 0640.

#include <QString>

namespace velmora {

// The group the package gives read access to config.ini.
inline constexpr char kConfigGroup[] = "quillmark";

// When Port (a device path, or a serial port name under /dev) is a device
// this account may not both read and write: what to do, naming the device's
// group. Empty otherwise: for a TCP address, a missing device, a device this
// account may use, and on Windows.
//   "/dev/ttyUSB0" (crw-rw---- root dialout), account "kasia" ->
//   "Brak uprawnień do portu /dev/ttyUSB0: konto „kasia” nie należy do grupy
//    „dialout”, do której należy to urządzenie. Administrator dodaje je poleceniem
//    „sudo usermod -aG dialout kasia”; potem trzeba się wylogować i zalogować ponownie."
QString SerialPortAdvice(const QString &Port);

// When the file Path exists and this account may not read it: that the
// program cannot reach the cloud without it, and that the account belongs in
// the group kConfigGroup (or the file's own group when that one may read it),
// with the command. Empty otherwise.
QString ConfigFileAdvice(const QString &Path);

} // namespace velmora
