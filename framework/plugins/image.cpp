// The image group: images a page holds by resource id ("resources close" lets go of one).
//
// Arguments: new {rgba, width, height}, from_bytes {bytes}, from_path {path}; rgba {rid},
// size {rid}. Bytes travel as JSON arrays of whole numbers 0 to 255 (Array.from(u8)); rgba
// answers the pixels the same way, size answers {width, height}. from_bytes and from_path
// read every format the installed GdkPixbuf loaders know (PNG, JPEG, GIF, ...).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <string>

#include "image_resource.hpp"
#include "plugin_args.hpp"

namespace fw::plugin {
namespace {

// A few compressed bytes can describe a picture far larger than memory.
constexpr std::uint64_t MAX_PIXELS = 8192ull * 8192;
constexpr size_t CHUNK = 64 * 1024;

bool too_large(int w, int h) {
    return w > 0 && h > 0 && std::uint64_t(w) * std::uint64_t(h) > MAX_PIXELS;
}
const char* TOO_LARGE = "the picture is larger than 8192x8192 pixels";
// Pixels go back to the page as a JSON array of numbers, some twenty times their own size
// on the way; past this many the answer alone could exhaust memory.
constexpr std::uint64_t MAX_RGBA_PIXELS = 2048ull * 2048;

Image from_pixbuf(GdkPixbuf* pix) {
    Image img;
    img.width = std::uint32_t(gdk_pixbuf_get_width(pix));
    img.height = std::uint32_t(gdk_pixbuf_get_height(pix));
    int channels = gdk_pixbuf_get_n_channels(pix);
    int stride = gdk_pixbuf_get_rowstride(pix);
    bool alpha = gdk_pixbuf_get_has_alpha(pix);
    const guint8* px = gdk_pixbuf_read_pixels(pix);
    img.rgba.resize(size_t(img.width) * img.height * 4);
    auto* out = img.rgba.data();
    for (std::uint32_t y = 0; y < img.height; ++y) {
        const guint8* row = px + size_t(y) * stride;
        for (std::uint32_t x = 0; x < img.width; ++x, out += 4) {
            const guint8* p = row + size_t(x) * channels;
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
            out[3] = alpha ? p[3] : 255;
        }
    }
    return img;
}

// Pixbufs the loaders hand out are 8-bit RGB(A); anything else is refused, not misread.
bool readable(GdkPixbuf* pix) {
    return gdk_pixbuf_get_colorspace(pix) == GDK_COLORSPACE_RGB &&
           gdk_pixbuf_get_bits_per_sample(pix) == 8 &&
           gdk_pixbuf_get_n_channels(pix) == (gdk_pixbuf_get_has_alpha(pix) ? 4 : 3);
}

std::string error_text(const GError* err, const char* fallback) {
    return err && err->message ? err->message : fallback;
}

Result<Image> decode(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return fail("failed to read image: no bytes");
    g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
    bool large = false;
    g_signal_connect(loader, "size-prepared",
                     G_CALLBACK(+[](GdkPixbufLoader* l, int w, int h, gpointer p) {
                         if (!too_large(w, h)) return;
                         *static_cast<bool*>(p) = true;
                         // A zero size makes the decoder stop before it allocates the picture.
                         gdk_pixbuf_loader_set_size(l, 0, 0);
                     }),
                     &large);
    g_autoptr(GError) err = nullptr;
    bool ok = true;
    for (size_t at = 0; ok && !large && at < bytes.size(); at += CHUNK)
        ok = gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min(CHUNK, bytes.size() - at),
                                     &err);
    // Closing is needed on every path; its error only counts when writing went well. Short
    // data is only decoded here, so the size is looked at again afterwards.
    g_autoptr(GError) close_err = nullptr;
    bool closed = gdk_pixbuf_loader_close(loader, ok && !large ? &close_err : nullptr);
    if (large) return fail(std::string("failed to read image: ") + TOO_LARGE);
    if (!ok || !closed)
        return fail("failed to read image: " +
                    error_text(ok ? close_err : err, "unknown image format"));
    GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader);  // the loader's
    if (!pix || !readable(pix)) return fail("failed to read image: no picture in the data");
    return from_pixbuf(pix);
}

Result<std::shared_ptr<Image>> image_arg(const Invoke& call) {
    auto rid = arg_rid(call);
    if (!rid) return fail(std::move(rid).error());
    auto img = resources(call.message.app()).get<Image>(*rid);
    if (!img) return fail("image " + std::to_string(*rid) + " not found");
    return img;
}

Result<std::uint32_t> dimension(const Invoke& call, const char* key) {
    auto v = arg_u64(call, key);
    if (!v) return fail(std::move(v).error());
    if (*v == 0 || *v > 65535)
        return fail(bad_arg(call, key, "the image width and height must be 1 to 65535"));
    return std::uint32_t(*v);
}

void answer_new(const Invoke& call, Image img) {
    call.resolver.resolve(
        resources(call.message.app()).add(std::make_shared<Image>(std::move(img))));
}

}  // namespace

void register_image_plugin(Group& g) {
    g.add("new", [](Invoke&& call) {
        auto rgba = arg_bytes(call, "rgba");
        if (!rgba) return call.resolver.reject(rgba.error());
        auto w = dimension(call, "width");
        if (!w) return call.resolver.reject(w.error());
        auto h = dimension(call, "height");
        if (!h) return call.resolver.reject(h.error());
        std::uint64_t want = std::uint64_t(*w) * *h * 4;
        if (rgba->size() != want)
            return call.resolver.reject("image data has " + std::to_string(rgba->size()) +
                                        " bytes, but " + std::to_string(*w) + "x" +
                                        std::to_string(*h) + " RGBA needs " + std::to_string(want));
        answer_new(call, Image{*w, *h, std::move(*rgba)});
    });
    g.add("from_bytes", [](Invoke&& call) {
        auto bytes = arg_bytes(call, "bytes");
        if (!bytes) return call.resolver.reject(bytes.error());
        auto img = decode(*bytes);
        if (!img) return call.resolver.reject(img.error());
        answer_new(call, std::move(*img));
    });
    g.add("from_path", [](Invoke&& call) {
        auto path = arg_text(call, "path");
        if (!path) return call.resolver.reject(path.error());
        if (path->empty() || path->find('\0') != std::string::npos)
            return call.resolver.reject("failed to read image: invalid path");
        int w = 0, h = 0;
        if (gdk_pixbuf_get_file_info(path->c_str(), &w, &h) && too_large(w, h))
            return call.resolver.reject("failed to read image " + *path + ": " + TOO_LARGE);
        g_autoptr(GError) err = nullptr;
        g_autoptr(GdkPixbuf) pix = gdk_pixbuf_new_from_file(path->c_str(), &err);
        if (!pix)
            return call.resolver.reject("failed to read image " + *path + ": " +
                                        error_text(err, "unreadable file"));
        if (!readable(pix))
            return call.resolver.reject("failed to read image " + *path + ": unsupported pixels");
        answer_new(call, from_pixbuf(pix));
    });
    g.add("rgba", [](Invoke&& call) {
        auto img = image_arg(call);
        if (!img) return call.resolver.reject(img.error());
        if (std::uint64_t((*img)->width) * (*img)->height > MAX_RGBA_PIXELS)
            return call.resolver.reject(
                "the picture is too large to hand over as pixels (more than 2048x2048)");
        call.resolver.resolve((*img)->rgba);
    });
    g.add("size", [](Invoke&& call) {
        auto img = image_arg(call);
        if (!img) return call.resolver.reject(img.error());
        call.resolver.resolve({{"width", (*img)->width}, {"height", (*img)->height}});
    });
}

}  // namespace fw::plugin
