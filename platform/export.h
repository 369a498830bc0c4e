// Symbol visibility and C linkage for the platform stand-in's public names.
//
// The shared library is built with hidden visibility: only declarations
// marked QP_EXPORT (the platform's own C names and a few stand-in hooks)
// are exported, so a host or bundle links against the API and nothing else.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define QP_EXPORT __attribute__((visibility("default")))
#else
#define QP_EXPORT
#endif

#ifdef __cplusplus
#define QP_EXTERN_C_BEGIN extern "C" {
#define QP_EXTERN_C_END }
#else
#define QP_EXTERN_C_BEGIN
#define QP_EXTERN_C_END
#endif
