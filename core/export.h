// The mark of what an FMU library exports beyond its FMI calls (the model's
// named symbols): visible where symbols are hidden by default; a compiler
// without the attribute (MSVC) exports through the generated .def.
#ifndef FMU_FRAME_CORE_EXPORT_H
#define FMU_FRAME_CORE_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define FMU_EXPORT __attribute__((visibility("default")))
#else
#define FMU_EXPORT
#endif

#endif
