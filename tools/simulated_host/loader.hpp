// Loading the library and calling into it: dlopen or LoadLibrary, the
// library linked into the program itself, and calls with any number of words
// that, on 32-bit x86, check the stdcall contract.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace sorvel::simulated {

using word = std::intptr_t;

class Library {
public:
    // Loads by path: dlopen, or LoadLibrary on Windows. Throws
    // std::runtime_error when the library or an export cannot be found.
    static std::shared_ptr<Library> load(const std::string& path);
    // The library linked into this program (linked_in.cpp).
    static std::shared_ptr<Library> linked_in();
    // The library named by SORVEL_TEST_LIBRARY, else the one built next to
    // this program.
    static std::shared_ptr<Library> built();

    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    void* symbol(const char* name) const;  // null when absent
    word module_handle() const;
    bool is_linked_in() const { return !symbols_.empty(); }
    // Seeds the C runtime generator that the library shares with this program.
    void seed_rand(unsigned seed) const;

    // What the loader calls: DllMain itself where the simulated host plays the
    // loader (ELF, linked in), the module's entry point on Windows, where the
    // real loader has already made the process attach call.
    void* entry_point() const;
    bool loader_owned() const { return loader_owned_; }

    // Calls a function of the library with the given words. On 32-bit x86
    // a callee that removes other than exactly its arguments (stdcall) is an
    // error: the stack is put right and std::runtime_error thrown.
    word call(void* function, std::initializer_list<word> args) const;
    word call_export(const char* name, std::initializer_list<word> args) const;
    static constexpr bool kChecksStack = sizeof(void*) == 4;

private:
    struct Symbol {
        const char* name;
        void* address;
    };
    Library() = default;
    void* handle_ = nullptr;
    bool owned_ = false;
    bool loader_owned_ = false;
    std::vector<Symbol> symbols_;  // linked in: the program's own table
};

}  // namespace sorvel::simulated
