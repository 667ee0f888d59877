// One JavaScript heap (Duktape) in which a camera's descriptor formulas or
// constraint rules live as global functions, and the typed arguments they are
// called with.
//
// A context has no lock: the camera serialises every call into it with its
// feature lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct duk_hthread;

namespace orvantis {

// One script argument. kind: 0 boolean, 1 signed integer, 2 unsigned
// integer, 3 float, 4 text. Kinds 0 to 3 keep their 4-byte value in `value`;
// kind 4 keeps a pointer to a zero-terminated text that the argument does not
// own and that must outlive the call that receives the argument.
struct JS_DATA_DESC {
    int32_t kind = 0;
    union {
        int32_t i;
        uint32_t u;
        float f;
        const char* text;
    } value{};
};

JS_DATA_DESC bool2js(bool v);
JS_DATA_DESC int2js(int v);
JS_DATA_DESC float2js(float v);
JS_DATA_DESC string2js(const char* text);
// One kind-1 argument per byte, each the unsigned byte value.
std::vector<JS_DATA_DESC> bin2js(const void* data, unsigned long size);

class JSRunContext {
public:
    // Status of the last invoke: 0 when the function ran and returned a
    // number or a boolean.
    enum InvokeStatus : int {
        kInvokeOk = 0,
        kInvokeNotAFunction = -1003,  // no global function of that name
        kInvokeFailed = -1001,        // it threw, or returned another type
    };

    // Memory one heap may hold; an allocation beyond it fails inside the
    // script (a RangeError), so a descriptor cannot exhaust the process.
    static constexpr size_t kHeapLimit = 64u * 1024u * 1024u;
    // The engine takes at most this many values on its stack: a call with
    // more arguments fails. Builders of argument lists stop one beyond it.
    static constexpr size_t kMaxArguments = 1000000;

    JSRunContext();
    ~JSRunContext();
    JSRunContext(const JSRunContext&) = delete;
    JSRunContext& operator=(const JSRunContext&) = delete;

    // Evaluates `text` in the global scope (a function declaration defines or
    // redefines a global function). 0, or -1 after "Script error: %s\n" on
    // the standard output.
    int addJSFunctionDefine(const std::string& text);

    // Compiles `text`, which must be one function, and stores it as the global
    // `name`. Nothing of the text runs. 0, or -1 after "Script error: %s\n".
    int defineFunction(const std::string& name, const std::string& text);

    // True when the global `name` is a function.
    bool hasFunction(const std::string& name);

    // Call the global function `name` with `args`. The value that comes back
    // for a missing function or a failed call is false, -1 and 0.0f
    // (-1.0f for a failed float call); `status` (when given) tells them apart
    // from a real result.
    bool invokeJSFunctionBool(const std::string& name, const std::vector<JS_DATA_DESC>& args,
                              int* status = nullptr);
    int invokeJSFunctionInt(const std::string& name, const std::vector<JS_DATA_DESC>& args,
                            int* status = nullptr);
    float invokeJSFunctionFloat(const std::string& name, const std::vector<JS_DATA_DESC>& args,
                                int* status = nullptr);

    // Bytes the heap holds now (for tests and diagnostics).
    size_t heapBytes() const { return m_heapBytes; }

private:
    struct CallResult {
        int status = kInvokeOk;
        bool isBool = false;
        bool boolValue = false;
        double number = 0.0;
    };
    CallResult invoke(const std::string& name, const std::vector<JS_DATA_DESC>& args);

    static void* heapAlloc(void* udata, size_t size);
    static void* heapRealloc(void* udata, void* ptr, size_t size);
    static void heapFree(void* udata, void* ptr);
    static void heapFatal(void* udata, const char* msg);

    duk_hthread* m_ctx = nullptr;
    size_t m_heapBytes = 0;
};

}  // namespace orvantis
