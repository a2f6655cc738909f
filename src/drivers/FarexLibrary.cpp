/*
 * Turns a result pair from the printer into English error text: P0 chooses the family, P1 the
 * entry within it. The two table families index a fixed array with P1 - 1 after a range check, so
 * P0 -4 with P1 4 gives the fourth command error. Every pair without text, including an
 * out-of-range P1, gives an empty string.
 */
#include "drivers/FarexLibrary.h"

namespace velmora {

namespace {

// P0 -4: the printer refused the command; the text by P1 (1..89).
const char *const kCommandErrors[89] = {
    "operation code is wrong",
    "message length is not as expected",
    "there are some wrong characters in the message",
    "message checksum is wrong",
    "operation sequence is wrong",
    "there is not any logo programmed",
    "fiscal memory is full, sale and Z report printing is prohibited",
    "printer buffer is full",
    "this operation cannot be performed unless print buffer is blank",
    "in logo programming message, line no. is not between 1-5",
    "in tax rate programming message, tax type is not between 1-12",
    "in time programming message, there are some non-numeric characters",
    "in time programming message, hour is not between 0-23",
    "in time programming message, minute is not between 0-59",
    "in time programming message, second is not between 0-59",
    "in sale amount data(qq.qqq), there some non-numeric characters",
    "in sale amount data(qq.qqq), dot is not in expected place",
    "in sale price data, there are some non-numeric characters",
    "sale tax type is not between 1-12",
    "tax rate which is expected to sale is not programmed",
    "daily endorsement is above 12 digits",
    "drawer total is above 12 digits",
    "total which is asked to be returned is above sale",
    "in discount rate, there are some non-numeric characters",
    "discount parameter is not between 0-1",
    "payment parameter is not between 0-1",
    "in payment total, there are some non-numeric characters",
    "there is no money in the drawer, payment is not permitted anymore",
    "in total entered to drawer, there are some non-numeric characters",
    "in total paid out from drawer, there are some non-numeric characters",
    "total which is expected to be paid out from drawer is more than total in drawer",
    "there are some non-numeric characters in fiscal memory report data",
    "nnnn > mmmm in fiscal memory report data",
    "nnnn is not found for fiscal memory report",
    "mmmm is not found for fiscal memory report",
    "there are some non-numeric characters in fiscal/monthly report data",
    "fiscal/monthly report date 1 cannot be found",
    "fiscal/monthly report date 2 cannot be found",
    "monthly report dates are not within the same month or d1 > d2",
    "this operation can be done only after RAM reset pin is short circuit",
    "in date programming message, there are some non-numeric characters",
    "in date programming message, month is greater than 12",
    "in date programming message, day is greater than 31",
    "fiscal memory dump address is not legal",
    "invoice parameter isn't between 0-1",
    "invoice receipt no. or total or total VAT data error",
    "over 3 save(postponed) records",
    "48",
    "49",
    "over 100 different PLU sale records in one receipt",
    "fiscal code & number are illegal",
    "fiscal code & number are not blank in fiscal memory",
    "ECR is already in fiscal mode",
    "ECR is already in user mode",
    "cannot be written to the fiscal memory",
    "Fiscal error(RESET PIN was shorted)",
    "57",
    "58",
    "59",
    "factory/user FLAG VALUE(0xFF/0x5A) ERROR",
    "Non-Fiscal/Fiscal Flag Value(0xFF/0x5A) Error",
    "check Eprom ID code ('PECR') error",
    "Device check error",
    "set clerk error",
    "cashier login error",
    "cashier NO. error",
    "service Password error",
    "ram checksum error",
    "tax id & format are illegal",
    "set tax rate count exceeded",
    "in tax rate message, ther are some non-numeric characters",
    "force to print Z report in 24 hours",
    "in time programming message,time changed exceed + / - 1 hour",
    "in date programming message,date changed earlier than last date in the fiscal memory",
    "Ecr in super mode, operation error",
    "in package price data, there are some non-numeric characters",
    "over 100 different PLU with package",
    "enter package price different with price in package record",
    "Recovery operation count exceeded",
    "Recovery(count + datetime) cannot be written to the fiscal memory",
    "sram dump address is not legal",
    "This operation only can be in service mode",
    "83",
    "tax id & format are not blank in fiscal memory",
    "85",
    "the change of tax rate doesnot fit the vate law",
    "the count of change tax rate over 5",
    "nand flash error",
    "plu in nand flash full",
};

// P0 -6: fiscal memory and hardware faults, by P1 (1..7).
const char *const kHardwareErrors[7] = {
    "cannot be reached to the fiscal memory",
    "fiscal memory serial no. is damaged",
    "cannot be written to the fiscal memory",
    "SRAM cannot be deleted(chip problem)",
    "SRAM data loss(battery voltage loss)",
    "SRAM writing and reading error(chip problem)",
    "microprocessor ROM checksum error (software is damaged)",
};

} // namespace

// Returns an empty QString for any P0 not listed and for a P1 outside its family's range.
QString ErrorText(int32_t P0, int32_t P1)
{
    switch (P0) {
    // Both -1 and -2 give the same port text.
    case -1:
    case -2:
        return QStringLiteral("Comm Port not Opened ");
    case -3:
        return QStringLiteral("Time Out");
    case -4:
        // The range check keeps P1 - 1 inside the 89 entries: P1 1 gives the first, P1 89 the
        // last, and 0 or 90 give empty text.
        return P1 >= 1 && P1 <= 89 ? QString::fromLatin1(kCommandErrors[P1 - 1]) : QString();
    case -5:
        // Only P1 1 has a text for this family.
        return P1 == 1 ? QStringLiteral("Printer error, printer is busy.") : QString();
    case -6:
        // Same check for the seven hardware entries: P1 7 gives the last, 8 gives empty text.
        return P1 >= 1 && P1 <= 7 ? QString::fromLatin1(kHardwareErrors[P1 - 1]) : QString();
    default:
        return {};
    }
}

} // namespace velmora
