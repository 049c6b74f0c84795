// What the host library exports: KORVEL_HOST_API marks its classes and functions, exported from
// the Windows DLL while it is built and imported by its users; elsewhere visible symbols.
#pragma once

#if defined(_WIN32)
#if defined(KORVEL_HOST_BUILDING)
#define KORVEL_HOST_API __declspec(dllexport)
#else
#define KORVEL_HOST_API __declspec(dllimport)
#endif
#else
#define KORVEL_HOST_API __attribute__((visibility("default")))
#endif
