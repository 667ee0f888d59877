/*
 * Runs script text in one Duktape heap and turns the results into C++ values, under a memory cap
 * and a time limit. Text enters through define, which evaluates it or stores it as a global
 * function; invoke calls such functions by name, and the three typed wrappers convert its
 * CallResult. define, hasFunction and invoke each open an Evaluation, then a ScriptRun, and pass a
 * small argument struct to a callback inside duk_safe_call, so a script error comes back as a
 * code. The engine calls back through the allocator functions, which keep m_heapBytes, and through
 * deadlinePassed, which tests the deadline the ScriptRun set.
 */
#include "feature/JSRunContext.h"

#include <duktape.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <new>

#include "log/QxSpdLog.h"

// The engine's time-out hook, named by the SDK's engine configuration
// (third_party_config/duktape/duk_config_sdk.h).
extern "C" duk_bool_t vx_duk_exec_timeout_check(void* udata) {
    return orvantis::JSRunContext::deadlinePassed(udata) ? 1 : 0;
}

namespace orvantis {

JS_DATA_DESC bool2js(bool v) {
    JS_DATA_DESC d;
    d.kind = 0;
    d.value.i = v ? 1 : 0;
    return d;
}

JS_DATA_DESC int2js(int v) {
    JS_DATA_DESC d;
    d.kind = 1;
    d.value.i = v;
    return d;
}

JS_DATA_DESC float2js(float v) {
    JS_DATA_DESC d;
    d.kind = 3;
    d.value.f = v;
    return d;
}

JS_DATA_DESC string2js(const char* text) {
    JS_DATA_DESC d;
    d.kind = 4;
    d.value.text = text;
    return d;
}

std::vector<JS_DATA_DESC> bin2js(const void* data, unsigned long size) {
    std::vector<JS_DATA_DESC> out;
    if (data == nullptr) {
        return out;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    out.reserve(size);
    for (unsigned long i = 0; i < size; ++i) {
        out.push_back(int2js(static_cast<int>(bytes[i])));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Heap memory: every block carries its size in front so the heap's total can
// be kept under kHeapLimit.

namespace {

// The prefix is as wide as the strictest alignment, not just a size_t, so the pointer handed to
// the engine stays as aligned as malloc's: with a 16-byte alignment and an 8-byte size_t it takes
// 16 bytes.
constexpr size_t kHeader = alignof(std::max_align_t) > sizeof(size_t) ? alignof(std::max_align_t) : sizeof(size_t);

size_t blockSize(void* ptr) {
    size_t n;
    std::memcpy(&n, static_cast<char*>(ptr) - kHeader, sizeof n);
    return n;
}

}  // namespace

void* JSRunContext::heapAlloc(void* udata, size_t size) {
    auto* self = static_cast<JSRunContext*>(udata);
    if (size == 0) {
        return nullptr;
    }
    // Testing size alone first keeps the sum from wrapping on huge requests. Only payload bytes
    // count, not the prefix: with 60 MiB held, a 5 MiB request is refused and a 4 MiB one passes.
    if (size > kHeapLimit || self->m_heapBytes + size > kHeapLimit) {
        return nullptr;
    }
    void* raw = std::malloc(size + kHeader);
    if (raw == nullptr) {
        return nullptr;
    }
    std::memcpy(raw, &size, sizeof size);
    self->m_heapBytes += size;
    return static_cast<char*>(raw) + kHeader;
}

void* JSRunContext::heapRealloc(void* udata, void* ptr, size_t size) {
    auto* self = static_cast<JSRunContext*>(udata);
    if (ptr == nullptr) {
        return heapAlloc(udata, size);
    }
    if (size == 0) {
        heapFree(udata, ptr);
        return nullptr;
    }
    const size_t old = blockSize(ptr);
    // Only growth counts against the limit, so shrinking a block passes even when the heap is
    // full. On either failure the old block, its stored size and the total stay as they were,
    // because the engine still owns that block.
    if (size > kHeapLimit || (size > old && self->m_heapBytes + (size - old) > kHeapLimit)) {
        return nullptr;
    }
    void* raw = std::realloc(static_cast<char*>(ptr) - kHeader, size + kHeader);
    if (raw == nullptr) {
        return nullptr;
    }
    std::memcpy(raw, &size, sizeof size);
    self->m_heapBytes = self->m_heapBytes - old + size;
    return static_cast<char*>(raw) + kHeader;
}

void JSRunContext::heapFree(void* udata, void* ptr) {
    auto* self = static_cast<JSRunContext*>(udata);
    if (ptr == nullptr) {
        return;
    }
    self->m_heapBytes -= blockSize(ptr);
    std::free(static_cast<char*>(ptr) - kHeader);
}

void JSRunContext::heapFatal(void*, const char* msg) {
    // Only reached for an error outside a protected call, which this class
    // never makes; the engine cannot continue.
    std::fprintf(stderr, "Script engine fatal error: %s\n", msg ? msg : "");
    std::abort();
}

JSRunContext::JSRunContext() {
    // The engine allocates through these callbacks during this very call; m_heapBytes already
    // holds its initial 0, because member initialisers run before the constructor body.
    m_ctx = duk_create_heap(&JSRunContext::heapAlloc, &JSRunContext::heapRealloc, &JSRunContext::heapFree, this,
                            &JSRunContext::heapFatal);
    if (m_ctx == nullptr) {
        throw std::bad_alloc();
    }
}

JSRunContext::~JSRunContext() {
    if (m_ctx != nullptr) {
        // Destroying the heap runs the finalizers scripts registered: they
        // are bounded like any other script.
        Evaluation evaluation(*this);
        // The ScriptRun is needed as well as the Evaluation: without it m_running is false and
        // deadlinePassed would let a looping finalizer run on.
        ScriptRun run(*this);
        duk_destroy_heap(m_ctx);
        m_ctx = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Run time

namespace {

std::chrono::steady_clock::time_point steadyNow() { return std::chrono::steady_clock::now(); }

std::atomic<JSRunContext::Clock> g_clock{&steadyNow};

}  // namespace

void JSRunContext::setClock(Clock clock) { g_clock.store(clock != nullptr ? clock : &steadyNow); }

JSRunContext::Evaluation::Evaluation(JSRunContext& context) : m_context(context) {
    // Only the outermost evaluation clears the flags. A nested one raises the depth from 1 to 2
    // and keeps the outer expired state, which is what makes its calls fail at once.
    if (m_context.m_evaluationDepth++ == 0) {
        m_context.m_expired = false;
        m_context.m_timeoutLogged = false;
    }
}

JSRunContext::Evaluation::~Evaluation() {
    if (--m_context.m_evaluationDepth == 0) {
        m_context.m_expired = false;
    }
}

// Script runs do not nest in one context (scripts cannot call back into the
// SDK), but a nested one would simply keep the outer deadline.
JSRunContext::ScriptRun::ScriptRun(JSRunContext& context) : m_context(context) {
    if (!m_context.m_running) {
        // With the 300 ms limit, a run that starts at 1000 ms is stopped by the first check at or
        // after 1300 ms. m_owner records that this object set the deadline, so a nested run's
        // destructor leaves m_running alone.
        m_context.m_deadline = g_clock.load()() + kTimeLimit;
        m_context.m_running = true;
        m_owner = true;
    }
}

JSRunContext::ScriptRun::~ScriptRun() {
    if (m_owner) {
        m_context.m_running = false;
    }
}

bool JSRunContext::deadlinePassed(void* heapUserData) {
    auto* self = static_cast<JSRunContext*>(heapUserData);
    if (self == nullptr || !self->m_running) {
        return false;
    }
    // Once m_expired is set the clock is no longer read, so the answer stays true while the error
    // unwinds through script handlers, and m_timeouts grows once per evaluation.
    if (!self->m_expired && g_clock.load()() >= self->m_deadline) {
        self->m_expired = true;
        ++self->m_timeouts;
    }
    return self->m_expired;
}

void JSRunContext::reportTimeout(const std::string& subject) {
    if (m_timeoutLogged) {
        return;
    }
    m_timeoutLogged = true;
    QxSpdLogPrint(5, "Script stopped: %s ran longer than %lld ms", subject.c_str(),
                  static_cast<long long>(kTimeLimit.count()));
}

// ---------------------------------------------------------------------------
// Definitions

namespace {

struct EvalArgs {
    const std::string* text;
    const std::string* name;
};

duk_ret_t evalText(duk_context* ctx, void* udata) {
    const auto* a = static_cast<const EvalArgs*>(udata);
    duk_eval_lstring_noresult(ctx, a->text->data(), a->text->size());
    return 0;
}

duk_ret_t compileFunction(duk_context* ctx, void* udata) {
    const auto* a = static_cast<const EvalArgs*>(udata);
    // Source and file name go on the stack, duk_compile replaces both with the function, and
    // storing the global pops it. The global's name doubles as the file name the engine shows in
    // script errors.
    duk_push_lstring(ctx, a->text->data(), a->text->size());
    duk_push_string(ctx, a->name->c_str());
    duk_compile(ctx, DUK_COMPILE_FUNCTION);
    duk_put_global_lstring(ctx, a->name->data(), a->name->size());
    return 0;
}

}  // namespace

// One definition step in a protected call: 0; -1 after "Script error: %s\n"
// on the standard output; kInvokeTimedOut (and the time-out line) when it
// ran out of time.
int JSRunContext::define(const std::string* name, const std::string& text) {
    Evaluation evaluation(*this);
    if (evaluation.expired()) {
        reportTimeout(name != nullptr ? "definition of " + *name : std::string("script text"));
        return kInvokeTimedOut;
    }
    ScriptRun run(*this);
    EvalArgs a{&text, name};
    // A null name selects evaluation of the text, any other compilation. On success or failure
    // exactly one value is left on the stack, undefined or the error, which the duk_pop below
    // removes.
    const duk_int_t rc = duk_safe_call(m_ctx, name != nullptr ? compileFunction : evalText, &a, 0, 1);
    int status = 0;
    if (rc != DUK_EXEC_SUCCESS) {
        // Reading the message may run script code (a thrown object's
        // toString): it is bounded by the same evaluation.
        const std::string message = duk_safe_to_string(m_ctx, -1);
        // Tested only after the message was read, because a toString that loops can expire the
        // evaluation even when the first error was an ordinary one.
        if (evaluation.expired()) {
            reportTimeout(name != nullptr ? "definition of " + *name : std::string("script text"));
            status = kInvokeTimedOut;
        } else {
            std::printf("Script error: %s\n", message.c_str());
            status = -1;
        }
    }
    duk_pop(m_ctx);
    return status;
}

int JSRunContext::addJSFunctionDefine(const std::string& text) { return define(nullptr, text); }

int JSRunContext::defineFunction(const std::string& name, const std::string& text) { return define(&name, text); }

namespace {

struct LookupArgs {
    const std::string* name;
    bool isFunction = false;
};

duk_ret_t lookupFunction(duk_context* ctx, void* udata) {
    auto* a = static_cast<LookupArgs*>(udata);
    duk_get_global_lstring(ctx, a->name->data(), a->name->size());
    a->isFunction = duk_is_function(ctx, -1) != 0;
    duk_pop(ctx);
    return 0;
}

struct CallArgs {
    const std::string* name;
    const std::vector<JS_DATA_DESC>* args;
    bool notAFunction = false;
};

duk_ret_t callFunction(duk_context* ctx, void* udata) {
    auto* a = static_cast<CallArgs*>(udata);
    duk_get_global_lstring(ctx, a->name->data(), a->name->size());
    if (!duk_is_function(ctx, -1)) {
        // A missing function raises no script error here: the flag tells invoke about it, and
        // undefined fills the one result that invoke expects.
        a->notAFunction = true;
        duk_pop(ctx);
        duk_push_undefined(ctx);
        return 1;
    }
    const auto n = static_cast<duk_idx_t>(a->args->size());
    // The engine guarantees only a small number of free stack slots, so a long argument list must
    // reserve its own. If that fails, an error is raised, which invoke reports as kInvokeFailed.
    duk_require_stack(ctx, n);
    for (const JS_DATA_DESC& d : *a->args) {
        switch (d.kind) {
        case 0:
            duk_push_boolean(ctx, d.value.i != 0);
            break;
        case 1:
            duk_push_int(ctx, d.value.i);
            break;
        case 2:
            // Pushed as unsigned, so 0xFFFFFFFF reaches the script as 4294967295 and not -1.
            duk_push_uint(ctx, d.value.u);
            break;
        case 3:
            duk_push_number(ctx, static_cast<double>(d.value.f));
            break;
        case 4:
            duk_push_string(ctx, d.value.text != nullptr ? d.value.text : "");
            break;
        default:
            // An unknown kind still pushes a value, because duk_call counts n arguments and the
            // later ones must keep their positions.
            duk_push_undefined(ctx);
            break;
        }
    }
    duk_call(ctx, n);
    return 1;
}

}  // namespace

bool JSRunContext::hasFunction(const std::string& name) {
    Evaluation evaluation(*this);
    if (evaluation.expired()) {
        reportTimeout("lookup of " + name);
        return false;
    }
    // The lookup may run script code (a getter on the global object).
    ScriptRun run(*this);
    LookupArgs a{&name};
    if (duk_safe_call(m_ctx, lookupFunction, &a, 0, 1) != DUK_EXEC_SUCCESS) {
        a.isFunction = false;
    }
    duk_pop(m_ctx);
    if (evaluation.expired()) {
        reportTimeout("lookup of " + name);
        return false;
    }
    return a.isFunction;
}

JSRunContext::CallResult JSRunContext::invoke(const std::string& name, const std::vector<JS_DATA_DESC>& args) {
    CallResult r;
    Evaluation evaluation(*this);
    if (evaluation.expired()) {
        reportTimeout("function " + name);
        r.status = kInvokeTimedOut;
        return r;
    }
    ScriptRun run(*this);
    CallArgs a{&name, &args};
    const duk_int_t rc = duk_safe_call(m_ctx, callFunction, &a, 0, 1);
    // The order of these tests matters. A timed-out run also makes rc an error, so expiry is asked
    // first; a missing function returns DUK_EXEC_SUCCESS with undefined, so its flag is asked
    // before the result type.
    if (evaluation.expired()) {
        reportTimeout("function " + name);
        r.status = kInvokeTimedOut;
    } else if (a.notAFunction) {
        std::cerr << "Error: '" << name << "' is not a function" << std::endl;
        r.status = kInvokeNotAFunction;
    } else if (rc != DUK_EXEC_SUCCESS) {
        std::cerr << "Invalid type!" << std::endl;
        r.status = kInvokeFailed;
    } else if (duk_is_boolean(m_ctx, -1)) {
        r.isBool = true;
        r.boolValue = duk_get_boolean(m_ctx, -1) != 0;
    } else if (duk_is_number(m_ctx, -1)) {
        r.number = duk_get_number(m_ctx, -1);
    } else {
        std::cerr << "Invalid type!" << std::endl;
        r.status = kInvokeFailed;
    }
    duk_pop(m_ctx);
    return r;
}

namespace {

// The engine's integer conversion: truncation toward zero, clamped to the
// 32-bit range, NaN gives 0.
int toInt32(double d) {
    if (std::isnan(d)) {
        return 0;
    }
    // The clamps come before the cast, since casting an out-of-range double to int is undefined.
    // So 3.9 gives 3, -3.9 gives -3 and 3e9 gives 2147483647.
    if (d >= 2147483647.0) {
        return std::numeric_limits<int>::max();
    }
    if (d <= -2147483648.0) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(std::trunc(d));
}

float toFloat(double d) {
    // Casting a finite double outside the float range is undefined, so a value such as 1e39 is
    // turned into infinity by hand; NaN and infinities go through the plain cast.
    if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX)) {
        return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(d);
}

}  // namespace

bool JSRunContext::invokeJSFunctionBool(const std::string& name, const std::vector<JS_DATA_DESC>& args, int* status) {
    const CallResult r = invoke(name, args);
    if (status != nullptr) {
        *status = r.status;
    }
    if (r.status != kInvokeOk) {
        return false;
    }
    // Not an integer conversion: 0.5 is not 0, so it is true; NaN is false.
    return r.isBool ? r.boolValue : (r.number != 0.0 && !std::isnan(r.number));
}

int JSRunContext::invokeJSFunctionInt(const std::string& name, const std::vector<JS_DATA_DESC>& args, int* status) {
    const CallResult r = invoke(name, args);
    if (status != nullptr) {
        *status = r.status;
    }
    if (r.status != kInvokeOk) {
        return -1;
    }
    return r.isBool ? (r.boolValue ? 1 : 0) : toInt32(r.number);
}

float JSRunContext::invokeJSFunctionFloat(const std::string& name, const std::vector<JS_DATA_DESC>& args, int* status) {
    const CallResult r = invoke(name, args);
    if (status != nullptr) {
        *status = r.status;
    }
    if (r.status == kInvokeNotAFunction) {
        return 0.0f;
    }
    // Time-outs land here together with throws and wrong result types and give -1.0f; only a
    // missing function gives 0.0f.
    if (r.status != kInvokeOk) {
        return -1.0f;
    }
    return r.isBool ? (r.boolValue ? 1.0f : 0.0f) : toFloat(r.number);
}

}  // namespace orvantis
