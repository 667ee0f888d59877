#include "feature/JSRunContext.h"

#include <duktape.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <new>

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
    m_ctx = duk_create_heap(&JSRunContext::heapAlloc, &JSRunContext::heapRealloc, &JSRunContext::heapFree,
                            this, &JSRunContext::heapFatal);
    if (m_ctx == nullptr) {
        throw std::bad_alloc();
    }
}

JSRunContext::~JSRunContext() {
    if (m_ctx != nullptr) {
        duk_destroy_heap(m_ctx);
    }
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
    duk_push_lstring(ctx, a->text->data(), a->text->size());
    duk_push_string(ctx, a->name->c_str());
    duk_compile(ctx, DUK_COMPILE_FUNCTION);
    duk_put_global_lstring(ctx, a->name->data(), a->name->size());
    return 0;
}

// Runs one definition step in a protected call: 0, or -1 after
// "Script error: %s\n" on the standard output.
int runDefinition(duk_context* ctx, duk_safe_call_function step, EvalArgs& a) {
    const duk_int_t rc = duk_safe_call(ctx, step, &a, 0, 1);
    int status = 0;
    if (rc != DUK_EXEC_SUCCESS) {
        std::printf("Script error: %s\n", duk_safe_to_string(ctx, -1));
        status = -1;
    }
    duk_pop(ctx);
    return status;
}

}  // namespace

int JSRunContext::addJSFunctionDefine(const std::string& text) {
    EvalArgs a{&text, nullptr};
    return runDefinition(m_ctx, evalText, a);
}

int JSRunContext::defineFunction(const std::string& name, const std::string& text) {
    EvalArgs a{&text, &name};
    return runDefinition(m_ctx, compileFunction, a);
}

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
        a->notAFunction = true;
        duk_pop(ctx);
        duk_push_undefined(ctx);
        return 1;
    }
    const auto n = static_cast<duk_idx_t>(a->args->size());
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
            duk_push_uint(ctx, d.value.u);
            break;
        case 3:
            duk_push_number(ctx, static_cast<double>(d.value.f));
            break;
        case 4:
            duk_push_string(ctx, d.value.text != nullptr ? d.value.text : "");
            break;
        default:
            duk_push_undefined(ctx);
            break;
        }
    }
    duk_call(ctx, n);
    return 1;
}

}  // namespace

bool JSRunContext::hasFunction(const std::string& name) {
    LookupArgs a{&name};
    if (duk_safe_call(m_ctx, lookupFunction, &a, 0, 1) != DUK_EXEC_SUCCESS) {
        a.isFunction = false;
    }
    duk_pop(m_ctx);
    return a.isFunction;
}

JSRunContext::CallResult JSRunContext::invoke(const std::string& name, const std::vector<JS_DATA_DESC>& args) {
    CallResult r;
    CallArgs a{&name, &args};
    const duk_int_t rc = duk_safe_call(m_ctx, callFunction, &a, 0, 1);
    if (a.notAFunction) {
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
    if (d >= 2147483647.0) {
        return std::numeric_limits<int>::max();
    }
    if (d <= -2147483648.0) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(std::trunc(d));
}

float toFloat(double d) {
    if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX)) {
        return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(d);
}

}  // namespace

bool JSRunContext::invokeJSFunctionBool(const std::string& name, const std::vector<JS_DATA_DESC>& args,
                                        int* status) {
    const CallResult r = invoke(name, args);
    if (status != nullptr) {
        *status = r.status;
    }
    if (r.status != kInvokeOk) {
        return false;
    }
    return r.isBool ? r.boolValue : toInt32(r.number) != 0;
}

int JSRunContext::invokeJSFunctionInt(const std::string& name, const std::vector<JS_DATA_DESC>& args,
                                      int* status) {
    const CallResult r = invoke(name, args);
    if (status != nullptr) {
        *status = r.status;
    }
    if (r.status != kInvokeOk) {
        return -1;
    }
    return r.isBool ? (r.boolValue ? 1 : 0) : toInt32(r.number);
}

float JSRunContext::invokeJSFunctionFloat(const std::string& name, const std::vector<JS_DATA_DESC>& args,
                                          int* status) {
    const CallResult r = invoke(name, args);
    if (status != nullptr) {
        *status = r.status;
    }
    if (r.status == kInvokeNotAFunction) {
        return 0.0f;
    }
    if (r.status != kInvokeOk) {
        return -1.0f;
    }
    return r.isBool ? (r.boolValue ? 1.0f : 0.0f) : toFloat(r.number);
}

}  // namespace orvantis
