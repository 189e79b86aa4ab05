// Linked, in the sanitizer build only, into the test programs and the programs they run.
//
// Qt WebEngine (its Chromium code) deletes some of its own objects with a size that is not the
// size they were made with: AddressSanitizer reports new-delete-type-mismatch when a page goes,
// with the allocation and the deletion both inside libQt6WebEngineCore. The sanitizer has no
// suppression for this report, and switching the check off would switch it off for our code
// too. So sized deletion is routed here: a call from WebEngine's code deletes without the size
// (as C++ did before sized deletion), every other call goes on to the sanitizer with its size.
#include <dlfcn.h>
#include <link.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

struct CodeRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    bool contains(const void* address) const
    {
        const auto a = reinterpret_cast<std::uintptr_t>(address);
        return a >= begin && a < end;
    }
};

// The loaded code of libQt6WebEngineCore; empty in programs without it.
CodeRange webEngineCode()
{
    CodeRange range;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            if (!info->dlpi_name || !std::strstr(info->dlpi_name, "/libQt6WebEngineCore.so"))
                return 0;
            auto* found = static_cast<CodeRange*>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X))
                    continue;
                const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
                if (!found->begin || begin < found->begin)
                    found->begin = begin;
                if (begin + segment.p_memsz > found->end)
                    found->end = begin + segment.p_memsz;
            }
            return 1;
        },
        &range);
    return range;
}

const CodeRange& foreignCode()
{
    // The library is linked, not opened later: it is in place before the first deletion.
    static const CodeRange range = webEngineCode();
    return range;
}

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using Unsized = void (*)(void*) noexcept;
using Sized = void (*)(void*, std::size_t) noexcept;

}  // namespace

void operator delete(void* pointer, std::size_t size) noexcept
{
    static const Unsized unsized = next<Unsized>("_ZdlPv");
    static const Sized sized = next<Sized>("_ZdlPvm");
    if (foreignCode().contains(__builtin_return_address(0)))
        unsized(pointer);
    else
        sized(pointer, size);
}

void operator delete[](void* pointer, std::size_t size) noexcept
{
    static const Unsized unsized = next<Unsized>("_ZdaPv");
    static const Sized sized = next<Sized>("_ZdaPvm");
    if (foreignCode().contains(__builtin_return_address(0)))
        unsized(pointer);
    else
        sized(pointer, size);
}
