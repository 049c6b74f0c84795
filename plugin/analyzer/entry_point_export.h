// How the plug-in marks its three entry points for export: from the DLL on Windows, as the only
// visible symbols of the library elsewhere (everything else is built hidden).
#pragma once

#if defined(_WIN32)
#define KORVEL_ENTRY_POINT __declspec(dllexport)
#else
#define KORVEL_ENTRY_POINT __attribute__((visibility("default")))
#endif
