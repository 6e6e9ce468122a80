/*
 * TestHost wraps four simulated::Host hooks. Each one counts or alters something, then hands the
 * call to the base: parameter requests made after the queue ran out, closes of handles that are
 * not open, result space held back, and file sizes reported too large. On Windows, load_relocated
 * reserves the DLL's preferred range while it loads, so the library must land elsewhere.
 */
#include "test_host.hpp"

#include <fstream>
#include <stdexcept>
#include <utility>

#if defined(_WIN32)
#include "windows_api.hpp"
#endif

namespace sorvel::test {

using simulated::word;

word TestHost::next_param(simulated::Form form) {
    // The queue is read before the base call, so a request made on an already empty queue counts
    // as missing.
    missing_params_ += params_left() == 0 ? 1 : 0;
    return Host::next_param(form);
}

word TestHost::result_space(std::size_t size) {
    return no_buffer_ ? 0 : Host::result_space(size);
}

word TestHost::open_file(const char* name, std::uint32_t& size) {
    const word handle = Host::open_file(name, size);
    // A handle of -1 marks a failed open, and its size is left as the base set it.
    if (handle != -1) {
        size += overstated_by_;
    }
    return handle;
}

void TestHost::close_file(word handle) {
    // The handle is checked before the base closes it.
    bad_closes_ += open_files().count(handle) == 1 ? 0 : 1;
    Host::close_file(handle);
}

#if defined(_WIN32)
std::shared_ptr<simulated::Library> load_relocated(const std::string& path) {
    // The base and size the DLL's headers ask for.
    std::ifstream in(path, std::ios::binary);
    IMAGE_DOS_HEADER dos{};
    IMAGE_NT_HEADERS nt{};
    if (!in.read(reinterpret_cast<char*>(&dos), sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        !in.seekg(dos.e_lfanew) || !in.read(reinterpret_cast<char*>(&nt), sizeof nt) ||
        nt.Signature != IMAGE_NT_SIGNATURE) {
        throw std::runtime_error("cannot load " + path + ": no PE headers");
    }
    const auto base = static_cast<std::uintptr_t>(nt.OptionalHeader.ImageBase);
    // Holding the preferred range leaves the loader one way: elsewhere,
    // with every relocation applied.
    void* held = VirtualAlloc(reinterpret_cast<void*>(base), nt.OptionalHeader.SizeOfImage, MEM_RESERVE, PAGE_NOACCESS);
    std::shared_ptr<simulated::Library> library;
    try {
        library = simulated::Library::load(path);
    } catch (...) {
        // The reservation is released on both paths, before rethrowing or returning.
        VirtualFree(held, 0, MEM_RELEASE);
        throw;
    }
    VirtualFree(held, 0, MEM_RELEASE);
    // Equal addresses mean the loader skipped relocation, so the load has failed its purpose.
    if (static_cast<std::uintptr_t>(library->module_handle()) == base) {
        throw std::runtime_error(path + " was loaded at its preferred base, which was to be taken");
    }
    return library;
}
#else
std::shared_ptr<simulated::Library> load_relocated(const std::string& path) {
    return simulated::Library::load(path);
}
#endif

}  // namespace sorvel::test
