// The routines behind the host's header and service table. Each entry point
// serves the active host and records the call; what the host gives is the
// host's own (Host's protected members), which a host may extend.
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/platform.hpp"
#include "host_session.hpp"

#if defined(_WIN32)
#include "windows_api.hpp"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sorvel::simulated {

// Every enumerator has a case, so "?" comes back only for a value outside the enumeration, such as
// one cast from an integer.
const char* name(HostCall::Routine routine) {
    switch (routine) {
        case HostCall::Routine::read_event_param: return "HostReadEventParam";
        case HostCall::Routine::read_first_expr_param: return "HostReadFirstExprParam";
        case HostCall::Routine::read_next_expr_param: return "HostReadNextExprParam";
        case HostCall::Routine::alloc_result_string: return "HostAllocResultString";
        case HostCall::Routine::open_file: return "HostOpenFile";
        case HostCall::Routine::close_file: return "HostCloseFile";
    }
    return "?";
}

struct Routines {
    // Every routine reaches its host through here, so a call from the library is served by
    // whichever host was made active most recently.
    static Host& host() {
        Host* active = Host::active();
        if (active == nullptr) {
            // A routine called with no host behind it: nothing sensible to
            // give, and no caller to throw to across the library.
            std::abort();
        }
        return *active;
    }

    // Appends the routine, its arguments and the value about to be returned to the active host's
    // call list, then passes that value through so each routine can end with return record(...).
    // The host is looked up again here, so the record lands with the host that served the call as
    // long as nothing changes the active host in between.
    static word record(HostCall::Routine routine, std::initializer_list<word> args, word result) {
        host().calls_.push_back(HostCall{routine, HostCall::Args(args), result});
        return result;
    }

    // kSelectString (-1) asks for a string and kSelectFloat (2) for float bits; anything else,
    // kSelectInteger included, falls to an integer. For example, selector 2 serves the next
    // parameter as float bits.
    static word SORVEL_CALL read_event_param(word record_word, word selector, word zero) {
        const Form form = selector == kSelectString  ? Form::string
                          : selector == kSelectFloat ? Form::floating
                                                     : Form::integer;
        // The parameter is drawn before the call is recorded, so the record holds exactly the word
        // the library receives.
        return record(HostCall::Routine::read_event_param, {record_word, selector, zero}, host().next_param(form));
    }

    // The type word is cast straight to Form, so 0, 1 and 2 pick integer, string and floating; the
    // param word is only recorded.
    static word SORVEL_CALL read_first_expr_param(word record_word, word type, word param) {
        return record(HostCall::Routine::read_first_expr_param, {record_word, type, param},
                      host().next_param(static_cast<Form>(type)));
    }

    // Draws from the same queue and cursor as read_first_expr_param; the two differ only in the
    // routine named in the record.
    static word SORVEL_CALL read_next_expr_param(word record_word, word type, word param) {
        return record(HostCall::Routine::read_next_expr_param, {record_word, type, param},
                      host().next_param(static_cast<Form>(type)));
    }

    // The size word becomes the byte count of the buffer; the zero argument is recorded but not
    // used.
    static word SORVEL_CALL alloc_result_string(word record_word, word zero, word size) {
        return record(HostCall::Routine::alloc_result_string, {record_word, zero, size},
                      host().result_space(static_cast<std::size_t>(size)));
    }

    // size_word is the address of a 32-bit slot in the caller's memory. The slot is written only
    // when the open succeeds, so after a -1 it keeps whatever it held.
    static word SORVEL_CALL open_file(word name_word, word size_word, word zero) {
        std::uint32_t size = 0;
        const word handle = host().open_file(reinterpret_cast<const char*>(name_word), size);
        if (handle != -1) {
            // memcpy writes the four bytes without assuming the slot is aligned for a uint32_t.
            std::memcpy(reinterpret_cast<void*>(size_word), &size, sizeof size);
        }
        // Recorded after the file work, so a failed open appears with -1 as its result.
        return record(HostCall::Routine::open_file, {name_word, size_word, zero}, handle);
    }

    // The record holds 0 whatever close_file did, so it does not show whether the handle was one
    // this host had open.
    static word SORVEL_CALL close_file(word handle) {
        host().close_file(handle);
        return record(HostCall::Routine::close_file, {handle}, 0);
    }
};

// Each static member's function pointer is cast to a word. The braces fill RoutineAddresses in
// field order, so this listing has to follow the struct's declaration order.
RoutineAddresses routine_addresses() {
    const auto address = [](auto routine) { return reinterpret_cast<word>(routine); };
    return {address(&Routines::read_event_param),
            address(&Routines::read_first_expr_param),
            address(&Routines::read_next_expr_param),
            address(&Routines::alloc_result_string),
            address(&Routines::open_file),
            address(&Routines::close_file)};
}

// Serves queued parameters in the order they were queued. Once next_param_ reaches params_.size(),
// every further request yields 0 and the cursor stays where it is.
word Host::next_param(Form form) {
    if (next_param_ == params_.size()) {
        return 0;
    }
    // The cursor moves before the form is looked at, so a parameter that yields 0 as a string is
    // consumed, not retried.
    const Param& p = params_[next_param_++];
    switch (form) {
        case Form::string: {
            // When as_text has no value, the library gets a null pointer (0).
            const std::optional<std::string> text = p.as_text();
            if (!text) {
                return 0;
            }
            // The copy includes the terminating null, so "abc" takes four bytes. Keeping the
            // buffer in held_strings_ lets the pointer outlive this call.
            auto copy = std::make_unique<char[]>(text->size() + 1);
            std::memcpy(copy.get(), text->c_str(), text->size() + 1);
            held_strings_.push_back(std::move(copy));
            return reinterpret_cast<word>(held_strings_.back().get());
        }
        // The float's bit pattern is widened through uintptr_t into a word, with no numeric
        // conversion on the way.
        case Form::floating: return static_cast<word>(static_cast<std::uintptr_t>(p.as_float_bits()));
        // Breaks to the integer return below, which also serves any Form value outside the three
        // enumerators, such as an expression type of 3 cast to Form.
        case Form::integer: break;
    }
    return static_cast<word>(p.as_integer());
}

// Each request gets its own buffer, zero-filled by make_unique<char[]>, and result_buffers_ keeps
// earlier buffers alive so pointers already handed out stay valid. A size of 0 still yields a
// distinct allocation.
word Host::result_space(std::size_t size) {
    // Exactly the size asked for, so a write past it is caught.
    result_buffers_.push_back(std::make_unique<char[]>(size));
    return reinterpret_cast<word>(result_buffers_.back().get());
}

// Opens read-only and keeps the handle only for a regular file (POSIX) or a disk file (Windows).
// Anything that opens but is not one of these, such as a pipe, a device or, on POSIX, a directory,
// is closed again and reported as -1.
word Host::open_file(const char* name, std::uint32_t& size) {
    if (name == nullptr) {
        return -1;
    }
    // -1 stays the failure value through both platform branches and is what the caller tests.
    word handle = -1;
#if defined(_WIN32)
    // A directory cannot be opened without backup semantics, so it fails.
    HANDLE file =
        CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        LARGE_INTEGER length{};
        if (GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &length) != 0) {
            // The 64-bit length is cut to 32 bits, so a file of 4 GiB plus 10 bytes reports 10.
            size = static_cast<std::uint32_t>(length.QuadPart);
            // The HANDLE value itself is the word the library holds and later passes back to
            // close_file.
            handle = reinterpret_cast<word>(file);
        } else {
            CloseHandle(file);
        }
    }
#else
    // O_CLOEXEC keeps the descriptor from passing into a program started by exec.
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            // st_size is cut to 32 bits here as well.
            size = static_cast<std::uint32_t>(info.st_size);
            handle = fd;
        } else {
            ::close(fd);
        }
    }
#endif
    // Only successful opens enter open_files_, which close_file checks before it closes anything.
    if (handle != -1) {
        open_files_.insert(handle);
    }
    return handle;
}

// erase returns 1 only while the handle is in the set, so a second close of the same handle does
// nothing.
void Host::close_file(word handle) {
    // Only what this host opened: any other handle is left alone.
    if (open_files_.erase(handle) == 1) {
#if defined(_WIN32)
        // Casts the word back to the HANDLE it was made from in open_file.
        CloseHandle(reinterpret_cast<HANDLE>(handle));
#else
        ::close(static_cast<int>(handle));
#endif
    }
}

}  // namespace sorvel::simulated
