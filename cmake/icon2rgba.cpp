// Build-time tool: decodes a PNG into raw 8-bit RGBA pixels, rows top to bottom, no padding,
// so the shell carries its window icon without decoding images at run time.
// Usage: icon2rgba <in.png> <width> <height> <out.rgba>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <in.png> <width> <height> <out.rgba>\n", argv[0]);
        return 2;
    }
    const int want_w = std::atoi(argv[2]), want_h = std::atoi(argv[3]);
    g_autoptr(GError) err = nullptr;
    g_autoptr(GdkPixbuf) loaded = gdk_pixbuf_new_from_file(argv[1], &err);
    if (loaded == nullptr) {
        std::fprintf(stderr, "icon2rgba: %s: %s\n", argv[1], err ? err->message : "unreadable");
        return 1;
    }
    g_autoptr(GdkPixbuf) rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
    const int w = gdk_pixbuf_get_width(rgba), h = gdk_pixbuf_get_height(rgba);
    int status = 0;
    if (w != want_w || h != want_h || gdk_pixbuf_get_bits_per_sample(rgba) != 8 ||
        gdk_pixbuf_get_n_channels(rgba) != 4) {
        std::fprintf(stderr, "icon2rgba: %s is %dx%d, expected %dx%d RGBA\n", argv[1], w, h, want_w,
                     want_h);
        status = 1;
    } else if (FILE* out = std::fopen(argv[4], "wb")) {
        const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
        const int stride = gdk_pixbuf_get_rowstride(rgba);
        for (int y = 0; y < h && status == 0; ++y)
            if (std::fwrite(pixels + static_cast<std::size_t>(y) * stride, 4, w, out) !=
                static_cast<std::size_t>(w))
                status = 1;
        if (std::fclose(out) != 0) status = 1;
        if (status != 0) std::fprintf(stderr, "icon2rgba: cannot write %s\n", argv[4]);
    } else {
        std::fprintf(stderr, "icon2rgba: cannot create %s\n", argv[4]);
        status = 1;
    }
    return status;
}
