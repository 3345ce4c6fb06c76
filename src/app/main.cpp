// The executable: libcurl is set up before any thread, the program runs on the desktop window
// (or headless without a display), and the process leaves by quick_exit, so that a reader or a
// scan task that outlived its wait never meets destroyed globals.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "app/startup_program.h"
#include "platform/ui/gtk/gtk_window.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VORN_LEAK_CHECK 1
#endif
#ifdef VORN_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::fprintf(stderr, "vorn: libcurl could not be initialised\n");
        return 1;
    }
    const std::vector<std::string> arguments(argv, argv + argc);
    int code = 0;
    {
        auto host = vrn::ui::gf_makeWindowHost();
        code = vrn::gf_runVorn(arguments, *host);
    }
#ifdef VORN_LEAK_CHECK
    __lsan_do_leak_check();
#endif
    std::fflush(nullptr);
    std::quick_exit(code);
}
