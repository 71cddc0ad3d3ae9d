// A WinMM MIDI output driver for Wine, for the tests: a MIDI mapper that plays nothing and
// writes every short message to the file BREVANTA_CAPTURE_FILE names, one line each,
// "<microseconds on the performance counter> <status> <data 1> <data 2>". Wine 8 loads only
// the MIDI driver of the audio driver its audio layer chose, and that one needs a Unix side,
// but it always loads midimap.dll as the mapper: this DLL takes that name in the prefix's
// system32, chosen over the built-in one by HKCU\Software\Wine\DllOverrides. With
// BREVANTA_CAPTURE_DEVICES=0 it refuses to open as Wine's own mapper does on a system with no
// MIDI output at all.
// clang-format off
#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>
// clang-format on

#include <cstdio>
#include <cstring>
#include <cwchar>

// winmm's, which MinGW's headers leave out.
extern "C" BOOL WINAPI DriverCallback(DWORD_PTR callback, DWORD flags, HDRVR device, DWORD message,
                                      DWORD_PTR user, DWORD_PTR first, DWORD_PTR second);

namespace {

CRITICAL_SECTION g_lock;
std::FILE* g_file = nullptr;
LONG g_opens = 0;

bool DeviceHidden() {
    wchar_t value[8] = {};
    return GetEnvironmentVariableW(L"BREVANTA_CAPTURE_DEVICES", value, 8) > 0 &&
           std::wcscmp(value, L"0") == 0;
}

long long Microseconds() {
    LARGE_INTEGER now;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<long long>(static_cast<long double>(now.QuadPart) * 1000000.0L /
                                  static_cast<long double>(frequency.QuadPart));
}

void OpenFile() {
    if (g_file) {
        return;
    }
    wchar_t path[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"BREVANTA_CAPTURE_FILE", path, MAX_PATH) > 0) {
        g_file = _wfopen(path, L"a");
    }
}

void Record(DWORD_PTR message) {
    const long long at = Microseconds();
    EnterCriticalSection(&g_lock);
    if (g_file) {
        std::fprintf(g_file, "%lld %u %u %u\n", at, static_cast<unsigned>(message & 0xFF),
                     static_cast<unsigned>((message >> 8) & 0xFF),
                     static_cast<unsigned>((message >> 16) & 0xFF));
        std::fflush(g_file);
    }
    LeaveCriticalSection(&g_lock);
}

struct OpenDevice {
    MIDIOPENDESC desc;
    DWORD flags;
};

void Notify(const OpenDevice& device, UINT message) {
    DriverCallback(device.desc.dwCallback, HIWORD(device.flags),
                   reinterpret_cast<HDRVR>(device.desc.hMidi), message, device.desc.dwInstance, 0,
                   0);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        InitializeCriticalSection(&g_lock);
    } else if (reason == DLL_PROCESS_DETACH) {
        if (g_file) {
            std::fclose(g_file);
            g_file = nullptr;
        }
        DeleteCriticalSection(&g_lock);
    }
    return TRUE;
}

extern "C" __declspec(dllexport) LRESULT CALLBACK
    DriverProc(DWORD_PTR id, HDRVR driver, UINT message, LPARAM first, LPARAM second) {
    switch (message) {
        case DRV_LOAD:
        case DRV_FREE:
        case DRV_OPEN:
        case DRV_CLOSE:
        case DRV_ENABLE:
        case DRV_DISABLE:
            return 1;
        case DRV_QUERYCONFIGURE:
            return 0;
        case DRV_CONFIGURE:
            return DRVCNF_OK;
        case DRV_INSTALL:
        case DRV_REMOVE:
            return DRVCNF_RESTART;
        default:
            return DefDriverProc(id, driver, message, first, second);
    }
}

extern "C" __declspec(dllexport) DWORD CALLBACK
    modMessage(UINT, UINT message, DWORD_PTR user, DWORD_PTR first, DWORD_PTR second) {
    switch (message) {
        case DRVM_INIT:
        case DRVM_EXIT:
        case DRVM_ENABLE:
        case DRVM_DISABLE:
            return MMSYSERR_NOERROR;
        case MODM_GETNUMDEVS:
            return DeviceHidden() ? 0 : 1;
        case MODM_GETDEVCAPS: {
            if (!first) {
                return MMSYSERR_INVALPARAM;
            }
            MIDIOUTCAPSW caps{};
            caps.wMid = 0xFFFF;  // unregistered maker and product
            caps.wPid = 0xFFFF;
            caps.vDriverVersion = 0x0100;
            std::wcsncpy(caps.szPname, L"Brevanta capture", MAXPNAMELEN - 1);
            caps.wTechnology = MOD_SWSYNTH;
            caps.wVoices = 16;
            caps.wNotes = 16;
            caps.wChannelMask = 0xFFFF;
            std::memcpy(reinterpret_cast<void*>(first), &caps,
                        second < sizeof caps ? second : sizeof caps);
            return MMSYSERR_NOERROR;
        }
        case MODM_OPEN: {
            // What Wine's own MIDI mapper says when there is no device behind it.
            if (DeviceHidden()) {
                return MIDIERR_INVALIDSETUP;
            }
            auto* device =
                new OpenDevice{*reinterpret_cast<MIDIOPENDESC*>(first), static_cast<DWORD>(second)};
            *reinterpret_cast<DWORD_PTR*>(user) = reinterpret_cast<DWORD_PTR>(device);
            EnterCriticalSection(&g_lock);
            OpenFile();
            ++g_opens;
            LeaveCriticalSection(&g_lock);
            Notify(*device, MOM_OPEN);
            return MMSYSERR_NOERROR;
        }
        case MODM_CLOSE: {
            auto* device = reinterpret_cast<OpenDevice*>(user);
            if (device) {
                Notify(*device, MOM_CLOSE);
                delete device;
            }
            EnterCriticalSection(&g_lock);
            if (--g_opens == 0 && g_file) {
                std::fclose(g_file);
                g_file = nullptr;
            }
            LeaveCriticalSection(&g_lock);
            return MMSYSERR_NOERROR;
        }
        case MODM_DATA:
            Record(first);
            return MMSYSERR_NOERROR;
        case MODM_RESET:
            return MMSYSERR_NOERROR;
        default:
            return MMSYSERR_NOTSUPPORTED;
    }
}
