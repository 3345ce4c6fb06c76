#include "platform/ui/cairo_painter.h"

#include <pango/pangocairo.h>

#include <cstring>

namespace vrn::ui {

namespace {

void lf_setColour(cairo_t* context, Rgb colour) {
    cairo_set_source_rgb(context, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
}

} // namespace

CairoPainter::CairoPainter(cairo_t* context)
    : context_(context), layout_(pango_cairo_create_layout(context)) {
    PangoFontDescription* font = pango_font_description_from_string(kWindowFont);
    pango_font_description_set_absolute_size(font, kWindowFontPixels * PANGO_SCALE);
    pango_layout_set_font_description(layout_, font);
    pango_font_description_free(font);
    cairo_set_antialias(context_, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(context_, 1.0);
    cairo_set_line_cap(context_, CAIRO_LINE_CAP_BUTT);
}

CairoPainter::~CairoPainter() {
    g_object_unref(layout_);
}

void CairoPainter::fillRect(const Rect& rect, Rgb colour) {
    lf_setColour(context_, colour);
    cairo_rectangle(context_, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    cairo_fill(context_);
}

void CairoPainter::drawLine(int x0, int y0, int x1, int y1, Rgb colour) {
    lf_setColour(context_, colour);
    // Pixel centres sit at half pixels; the end point is left out, as a horizontal or vertical
    // 1-pixel pen draws it.
    if (y0 == y1) {
        cairo_move_to(context_, x0, y0 + 0.5);
        cairo_line_to(context_, x1, y1 + 0.5);
    } else {
        cairo_move_to(context_, x0 + 0.5, y0);
        cairo_line_to(context_, x1 + 0.5, y1);
    }
    cairo_stroke(context_);
}

void CairoPainter::drawText(int x, int y, std::string_view text, Rgb colour) {
    if (text.empty())
        return;
    lf_setColour(context_, colour);
    pango_layout_set_text(layout_, text.data(), static_cast<int>(text.size()));
    // A layout is drawn from its top-left corner.
    cairo_move_to(context_, x, y);
    pango_cairo_show_layout(context_, layout_);
}

BackBuffer::BackBuffer()
    : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kMainWindowWidth, kMainWindowHeight)) {}

BackBuffer::~BackBuffer() {
    cairo_surface_destroy(surface_);
}

Rgb BackBuffer::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= kMainWindowWidth || y >= kMainWindowHeight)
        return {};
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    std::uint32_t value = 0;
    std::memcpy(&value, data + y * stride + x * 4, sizeof value);
    return {static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value)};
}

bool BackBuffer::savePng(const char* path) const {
    return cairo_surface_write_to_png(surface_, path) == CAIRO_STATUS_SUCCESS;
}

} // namespace vrn::ui

// The toolkit's libraries are not instrumented: what they do among themselves (GLib's own futex
// locks, Pango's font threads, GTK's input-method thread) is left unchecked by the thread checker;
// the program's own code stays checked.
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}

// What the toolkit keeps for the life of the process (font configuration, GLib's type and signal
// registries, the session bus) is not a leak of the program. Every program that paints links this
// file, so the leak checker knows it in every sanitizer build, also outside scripts/test.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libdbus-1.so\n";
}
