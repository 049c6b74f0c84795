// What the SDK library exports: KORVEL_SDK_API marks its classes and functions. A Windows DLL
// exports them while it is built and its users import them; elsewhere they are visible symbols
// of a library built with hidden visibility.
#pragma once

#if defined(_WIN32)
#if defined(KORVEL_SDK_BUILDING)
#define KORVEL_SDK_API __declspec(dllexport)
#else
#define KORVEL_SDK_API __declspec(dllimport)
#endif
#else
#define KORVEL_SDK_API __attribute__((visibility("default")))
#endif
