// The painter of both window hosts: cairo on an image, text through Pango in the window's one
// font. Lines are drawn without antialiasing at half-pixel centres, so a 1-pixel line covers
// exactly one row or column of pixels, and fills on whole pixels keep their exact colours.
#pragma once

#include <cairo.h>

#include "platform/ui/window.h"

typedef struct _PangoLayout PangoLayout;

namespace vrn::ui {

// The window's font: DejaVu Sans, sized to the window's 28-pixel rows.
inline constexpr const char* kWindowFont = "DejaVu Sans";
inline constexpr int kWindowFontPixels = 12;

class CairoPainter : public Painter {
public:
    // Draws on context, which the caller keeps alive for the painter's life.
    explicit CairoPainter(cairo_t* context);
    ~CairoPainter() override;
    CairoPainter(const CairoPainter&) = delete;
    CairoPainter& operator=(const CairoPainter&) = delete;

    void fillRect(const Rect& rect, Rgb colour) override;
    void drawLine(int x0, int y0, int x1, int y1, Rgb colour) override;
    void drawText(int x, int y, std::string_view text, Rgb colour) override;

private:
    cairo_t* context_;
    PangoLayout* layout_;
};

// An image of the main window's back buffer (880 x 516, 24-bit colour).
class BackBuffer {
public:
    BackBuffer();
    ~BackBuffer();
    BackBuffer(const BackBuffer&) = delete;
    BackBuffer& operator=(const BackBuffer&) = delete;

    cairo_surface_t* surface() const { return surface_; }
    Rgb pixel(int x, int y) const; // black outside the image
    bool savePng(const char* path) const;

private:
    cairo_surface_t* surface_;
};

} // namespace vrn::ui
