// What an FMU library shows its host, marked in the code itself, so that a
// library built from the FMU's sources with no version script, module
// definition or visibility option exports exactly the FMI calls and the
// names its model marks, on every platform and compiler:
//   FMU_EXPORT          on a declaration: the name is exported (ELF: default
//                       visibility; Windows, every compiler: dllexport).
//   FMU_HIDDEN_BEGIN/END around every header's declarations: everything else
//                       stays inside the library (ELF: hidden; a Windows DLL
//                       exports only what is marked). System headers stay
//                       outside, since their functions live in other
//                       libraries.
//   FMU_OWN_NAME(type, name, variable)
//                       a second name, for the library's own use, of an
//                       exported variable defined before it in the same file:
//                       references through it bind to this library's
//                       definition even when a host has already loaded
//                       another library exporting the same name (ELF binds
//                       exported names to the first definition loaded; a
//                       Windows DLL binds its own references when linked).
// Exported functions need no such name: the library calls its own hidden
// function, of which the exported one is a forwarder.
#ifndef FMU_FRAME_CORE_EXPORT_H
#define FMU_FRAME_CORE_EXPORT_H

#if defined(_WIN32) || defined(__CYGWIN__)
#define FMU_EXPORT __declspec(dllexport)
#define FMU_HIDDEN_BEGIN
#define FMU_HIDDEN_END
#elif defined(__GNUC__) || defined(__clang__)
#define FMU_EXPORT __attribute__((visibility("default")))
#define FMU_HIDDEN_BEGIN _Pragma("GCC visibility push(hidden)")
#define FMU_HIDDEN_END _Pragma("GCC visibility pop")
#else
#define FMU_EXPORT
#define FMU_HIDDEN_BEGIN
#define FMU_HIDDEN_END
#endif

#if defined(__GNUC__) || defined(__clang__)
#define FMU_OWN_NAME(type, name, variable) static type name __attribute__((alias(#variable)))
#else
#define FMU_OWN_NAME(type, name, variable) static type& name = variable
#endif

#endif
