/*
 *  SDK settings of the script engine, appended by the build to the installed
 *  duk_config.h (configure-duktape.cmake); the installed engine files
 *  themselves are used unchanged.
 *
 *  - Bounded run time: the bytecode executor interrupts itself every so many
 *    instructions and asks vx_duk_exec_timeout_check (JSRunContext.cpp)
 *    whether the running evaluation is past its deadline. Once it says so it
 *    keeps saying so until the evaluation has returned, and the executor
 *    throws a RangeError at every instruction, so no script handler can keep
 *    the evaluation alive.
 *  - The engine is compiled into the SDK and not exported from its shared
 *    library.
 */
#if !defined(VX_DUK_CONFIG_SDK_INCLUDED)
#define VX_DUK_CONFIG_SDK_INCLUDED

#undef DUK_USE_INTERRUPT_COUNTER
#define DUK_USE_INTERRUPT_COUNTER

#if defined(__cplusplus)
extern "C" {
#endif
/* Nonzero when the evaluation running in the heap whose user data is udata
 * has used up its time. */
duk_bool_t vx_duk_exec_timeout_check(void* udata);
#if defined(__cplusplus)
}
#endif
#undef DUK_USE_EXEC_TIMEOUT_CHECK
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) vx_duk_exec_timeout_check((udata))

#undef DUK_EXTERNAL_DECL
#define DUK_EXTERNAL_DECL __attribute__((visibility("hidden"))) extern
#undef DUK_EXTERNAL
#define DUK_EXTERNAL __attribute__((visibility("hidden")))

#endif /* VX_DUK_CONFIG_SDK_INCLUDED */
