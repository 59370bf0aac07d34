# Hardening of every binary the project builds, here rather than left to the caller's CFLAGS, so that a
# plain `cmake --build` gets it too: the prober holds cap_net_raw, and the program reads untrusted
# bytes from the network and from files.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

# Position-independent executables, so that address-space randomisation covers the program's own code.
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
# The relocations are resolved at start and then made read-only: no writable GOT to aim at.
add_link_options(LINKER:-z,relro,-z,now)

# Sanitizer builds look for the faults these guard against, and fortify's checked copies would hide
# some of them from AddressSanitizer.
if(NOT QUORVEL_SANITIZE)
    add_compile_options(-fstack-protector-strong)
    # Both checked where the compiler knows them: -fcf-protection is for x86 only.
    foreach(flag -fstack-clash-protection -fcf-protection)
        string(MAKE_C_IDENTIFIER "QUORVEL_HAS${flag}" result)
        check_cxx_compiler_flag(${flag} ${result})
        if(${result})
            add_compile_options(${flag})
        endif()
    endforeach()
    # Fortify needs the optimiser's view of object sizes, and glibc warns without it: never in Debug.
    # The -U comes first because Debian's build flags may define it already (also for a Debug build);
    # a second definition with another value would be a warning, and with -Werror an error. Any other
    # build type (dh builds with None, its optimisation in the flags it passes) keeps the caller's.
    set(optimising $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
    add_compile_options($<$<OR:${optimising},$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<${optimising}:-D_FORTIFY_SOURCE=2>)
endif()
