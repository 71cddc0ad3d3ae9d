// Installs a PostScript printer in a Wine prefix for the window's print test: Wine's own
// PostScript driver with the PPD given, its jobs written through a pipe port (a port that
// starts with "|" is a command Wine runs with the job on its input). Made the default printer,
// so that the print dialog's OK prints there. A printer of that name from an earlier run goes
// first: its port would write into that run's folder.
//
//   win32_test_printer PPD_WINDOWS_PATH PORT

#include <windows.h>
// After windows.h, which it builds on.
#include <winspool.h>

#include <cstdio>

namespace {

wchar_t kPrinter[] = L"Brevanta Test Printer";
wchar_t kDriver[] = L"Brevanta Test PostScript";
wchar_t kDriverFile[] = L"wineps.drv";
wchar_t kProcessor[] = L"WinPrint";
wchar_t kDatatype[] = L"RAW";

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        return 2;
    }
    HANDLE old = nullptr;
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (OpenPrinterW(kPrinter, &old, &access)) {
        DeletePrinter(old);
        ClosePrinter(old);
    }
    DRIVER_INFO_3W driver{};
    driver.cVersion = 3;
    driver.pName = kDriver;
    driver.pDriverPath = kDriverFile;
    driver.pDataFile = argv[1];
    driver.pConfigFile = kDriverFile;
    if (!AddPrinterDriverExW(nullptr, 3, reinterpret_cast<BYTE*>(&driver),
                             APD_COPY_NEW_FILES | APD_COPY_FROM_DIRECTORY)) {
        std::fprintf(stderr, "cannot add the driver: %lu\n", GetLastError());
        return 1;
    }
    PRINTER_INFO_2W printer{};
    printer.pPrinterName = kPrinter;
    printer.pPortName = argv[2];
    printer.pDriverName = kDriver;
    printer.pPrintProcessor = kProcessor;
    printer.pDatatype = kDatatype;
    printer.Attributes = PRINTER_ATTRIBUTE_DIRECT | PRINTER_ATTRIBUTE_LOCAL;
    HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&printer));
    if (!added) {
        std::fprintf(stderr, "cannot add the printer: %lu\n", GetLastError());
        return 1;
    }
    ClosePrinter(added);
    if (!SetDefaultPrinterW(kPrinter)) {
        std::fprintf(stderr, "cannot make the printer the default: %lu\n", GetLastError());
        return 1;
    }
    return 0;
}
