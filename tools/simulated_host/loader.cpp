/*
 * Opens the library and calls into it. load uses LoadLibraryA on Windows and dlopen elsewhere, and
 * rejects a library without GetRunObjectInfos; built keeps one library for the whole process.
 * symbol answers from the linked-in table when there is one, else from the platform loader. call
 * casts the address to a function of the given word count, or on 32-bit x86 goes through an
 * assembly helper that reports stack imbalance; call_export chains symbol and call.
 */
#include "loader.hpp"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "host/platform.hpp"

#if defined(_WIN32)
#include "windows_api.hpp"
#else
#include <dlfcn.h>
#endif

#if defined(__i386__)
// stdcall_check_i386.S: calls fn with count words pushed right to left and
// stores in *delta how far the stack pointer moved across the call (0 when
// the callee removed exactly its arguments). The stack is restored either way.
extern "C" sorvel::simulated::word sorvel_simulated_host_stdcall_call(void* fn, const sorvel::simulated::word* args,
                                                                      sorvel::simulated::word count,
                                                                      sorvel::simulated::word* delta);
// Only on 32-bit x86 does call go through the helper instead of the switch of casts.
#define SIMULATED_CHECKED_CALLS 1
#endif

namespace sorvel::simulated {

namespace {
// Up to seven words: the most that an export takes.
constexpr std::size_t kMostArguments = 7;

#if defined(_WIN32)
std::string system_message(DWORD error, const std::string& path) {
    char text[256] = {};
    // FormatMessageA returns the characters written, 0 on failure, so an unknown code yields just
    // "error N".
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                   sizeof text, nullptr);
    std::string message(text, n);
    // System messages end in line breaks, which are trimmed before the text is wrapped in
    // parentheses.
    while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back())) != 0) {
        message.pop_back();
    }
    // Inserts are ignored at formatting, so a literal "%1" may remain; the first one is replaced
    // by the path.
    if (const auto insert = message.find("%1"); insert != std::string::npos) {
        message.replace(insert, 2, path);
    }
    return "error " + std::to_string(error) + (message.empty() ? "" : " (" + message + ")");
}
#endif
}  // namespace

std::shared_ptr<Library> Library::load(const std::string& path) {
    std::shared_ptr<Library> library(new Library());
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        throw std::runtime_error("cannot load " + path + ": " + system_message(GetLastError(), path));
    }
    library->handle_ = reinterpret_cast<void*>(module);
    // Only a LoadLibrary load is marked loader-owned: the Windows loader has already made the
    // process attach call, so Host skips it.
    library->loader_owned_ = true;
#else
    std::ifstream in(path, std::ios::binary);
    char signature[2] = {};
    // If the file cannot be opened or is shorter than two bytes, the read fails and dlopen reports
    // the error instead.
    if (in.read(signature, 2) && signature[0] == 'M' && signature[1] == 'Z') {
        throw std::runtime_error("cannot load " + path +
                                 ": a Windows DLL; the Windows build of this program loads it, under wine");
    }
    // RTLD_NOW resolves every undefined symbol now, so a missing one fails here rather than at its
    // first call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        throw std::runtime_error("cannot load " + path + ": " + (error != nullptr ? error : "unknown error"));
    }
    library->handle_ = handle;
#endif
    // Marks the handle for unloading in the destructor; linked_in never sets it.
    library->owned_ = true;
    // On this throw the shared_ptr is released, and the destructor unloads the library again.
    if (library->symbol("GetRunObjectInfos") == nullptr) {
        throw std::runtime_error(path + " exports no GetRunObjectInfos");
    }
    return library;
}

std::shared_ptr<Library> Library::built() {
    // Loaded once and never unloaded: every user of a program talks to the
    // same library, as a host would during one run.
    static const auto* library = new std::shared_ptr<Library>([] {
        const char* chosen = std::getenv("SORVEL_TEST_LIBRARY");
#if defined(_WIN32)
        // By name through the loader's search: the DLL sits next to the program.
        return load(chosen != nullptr ? chosen : "sorvel.dll");
#else
        return load(chosen != nullptr ? chosen : SORVEL_LIBRARY_DIR "/" SORVEL_LIBRARY_FILE);
#endif
    }());
    return *library;
}

Library::~Library() {
    if (owned_ && handle_ != nullptr) {
#if defined(_WIN32)
        FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
        dlclose(handle_);
#endif
    }
}

void* Library::symbol(const char* name) const {
    // A linked-in library answers only from its table; an unknown name gives null without asking
    // the platform loader.
    if (!symbols_.empty()) {
        for (const Symbol& s : symbols_) {
            if (std::strcmp(s.name, name) == 0) {
                return s.address;
            }
        }
        return nullptr;
    }
    if (handle_ == nullptr) {
        return nullptr;
    }
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
}

word Library::module_handle() const {
    return reinterpret_cast<word>(handle_);
}

void Library::seed_rand(unsigned seed) const {
    std::srand(seed);
}

void* Library::entry_point() const {
#if defined(_WIN32)
    if (loader_owned_) {
        // The module's entry point from its PE headers: the runtime library's
        // start-up routine, which passes every call on to DllMain.
        const auto* base = static_cast<const unsigned char*>(handle_);
        IMAGE_DOS_HEADER dos;
        IMAGE_NT_HEADERS nt;
        std::memcpy(&dos, base, sizeof dos);
        // e_lfanew is the NT headers' offset from the image base, and AddressOfEntryPoint is
        // relative to that base, which is the module handle.
        std::memcpy(&nt, base + dos.e_lfanew, sizeof nt);
        if (nt.OptionalHeader.AddressOfEntryPoint == 0) {
            return nullptr;
        }
        return const_cast<unsigned char*>(base + nt.OptionalHeader.AddressOfEntryPoint);
    }
#endif
    // Elsewhere, and for a linked-in library on Windows, the entry is the DllMain symbol.
    return symbol("DllMain");
}

word Library::call(void* function, std::initializer_list<word> args) const {
    if (function == nullptr) {
        throw std::invalid_argument("call of a null function");
    }
    if (args.size() > kMostArguments) {
        throw std::invalid_argument("at most 7 words");
    }
#if defined(SIMULATED_CHECKED_CALLS)
    word delta = 0;
    const word result =
        sorvel_simulated_host_stdcall_call(function, args.begin(), static_cast<word>(args.size()), &delta);
    // Delta is how far the stack pointer moved across the call beyond a callee that removed
    // exactly its arguments: with 3 words (12 bytes) given and a delta of 4, the message reports
    // 16 bytes removed.
    if (delta != 0) {
        const auto given = static_cast<word>(sizeof(word) * args.size());
        throw std::runtime_error("a callee given " + std::to_string(given) + " argument bytes removed " +
                                 std::to_string(given + delta));
    }
    return result;
#else
    using W = word;
    const word* a = args.begin();
    // Each case casts to a function of exactly that many words in the library's calling
    // convention; default serves 7, since more are rejected above.
    switch (args.size()) {
        case 0: return reinterpret_cast<W(SORVEL_CALL*)()>(function)();
        case 1: return reinterpret_cast<W(SORVEL_CALL*)(W)>(function)(a[0]);
        case 2: return reinterpret_cast<W(SORVEL_CALL*)(W, W)>(function)(a[0], a[1]);
        case 3: return reinterpret_cast<W(SORVEL_CALL*)(W, W, W)>(function)(a[0], a[1], a[2]);
        case 4: return reinterpret_cast<W(SORVEL_CALL*)(W, W, W, W)>(function)(a[0], a[1], a[2], a[3]);
        case 5: return reinterpret_cast<W(SORVEL_CALL*)(W, W, W, W, W)>(function)(a[0], a[1], a[2], a[3], a[4]);
        case 6:
            return reinterpret_cast<W(SORVEL_CALL*)(W, W, W, W, W, W)>(function)(a[0], a[1], a[2], a[3], a[4], a[5]);
        default:
            return reinterpret_cast<W(SORVEL_CALL*)(W, W, W, W, W, W, W)>(function)(a[0], a[1], a[2], a[3], a[4], a[5],
                                                                                    a[6]);
    }
#endif
}

word Library::call_export(const char* name, std::initializer_list<word> args) const {
    void* function = symbol(name);
    if (function == nullptr) {
        throw std::runtime_error(std::string("no export ") + name);
    }
    return call(function, args);
}

}  // namespace sorvel::simulated
