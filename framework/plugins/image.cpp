// The image group: images a page holds by resource id ("resources close" lets go of one,
// the end of the page of all it held). The pixels of all images held share one budget.
//
// Arguments: new {rgba, width, height}, from_bytes {bytes}, from_path {path}; rgba {rid},
// size {rid}. Bytes travel as JSON arrays of whole numbers 0 to 255 (Array.from(u8)); rgba
// answers the pixels the same way, size answers {width, height}. from_bytes and from_path
// read every format the installed GdkPixbuf loaders know (PNG, JPEG, GIF, ...).
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

#include "image_resource.hpp"
#include "plugin_args.hpp"

namespace fw::plugin {

namespace {
constinit std::atomic<std::uint64_t> pixels_held{0};
}  // namespace

std::optional<PixelRoom> PixelRoom::take(std::uint64_t bytes) {
    auto held = pixels_held.load();
    do {
        if (bytes > BUDGET - held) return std::nullopt;
    } while (!pixels_held.compare_exchange_weak(held, held + bytes));
    return PixelRoom(bytes);
}

void PixelRoom::give_back() {
    pixels_held.fetch_sub(std::exchange(bytes_, 0));
}

namespace {

// A few compressed bytes can describe a picture far larger than memory.
constexpr std::uint64_t MAX_PIXELS = 8192ull * 8192;
constexpr size_t CHUNK = 64 * 1024;

bool too_large(int w, int h) {
    return w > 0 && h > 0 && std::uint64_t(w) * std::uint64_t(h) > MAX_PIXELS;
}
const char* TOO_LARGE = "the picture is larger than 8192x8192 pixels";
// Each picture stays below the cap, but a page may ask for many.
const char* OVER_BUDGET = "images held are too large: close some to free room";
// Pixels go back to the page as a JSON array of numbers, some twenty times their own size
// on the way; past this many the answer alone could exhaust memory.
constexpr std::uint64_t MAX_RGBA_PIXELS = 2048ull * 2048;

std::uint64_t rgba_bytes(std::uint64_t w, std::uint64_t h) {
    return w * h * 4;
}

Image from_pixbuf(GdkPixbuf* pix, PixelRoom room) {
    Image img;
    img.width = std::uint32_t(gdk_pixbuf_get_width(pix));
    img.height = std::uint32_t(gdk_pixbuf_get_height(pix));
    img.room = std::move(room);
    int channels = gdk_pixbuf_get_n_channels(pix);
    int stride = gdk_pixbuf_get_rowstride(pix);
    bool alpha = gdk_pixbuf_get_has_alpha(pix);
    const guint8* px = gdk_pixbuf_read_pixels(pix);
    img.rgba.resize(rgba_bytes(img.width, img.height));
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

// Decodes bytes fed in pieces. `failed` starts every read error ("failed to read image").
class Decoder {
  public:
    explicit Decoder(std::string failed)
        : failed_(std::move(failed)), loader_(gdk_pixbuf_loader_new()) {
        g_signal_connect(loader_, "size-prepared", G_CALLBACK(&Decoder::on_size), this);
    }
    ~Decoder() {
        if (!closed_) gdk_pixbuf_loader_close(loader_, nullptr);
        g_object_unref(loader_);
        g_clear_error(&write_err_);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // False once more bytes would change nothing: the data is unreadable or refused.
    bool write(const std::uint8_t* data, size_t n) {
        if (stopped()) return false;
        got_ = got_ || n > 0;
        if (!gdk_pixbuf_loader_write(loader_, data, n, &write_err_)) write_failed_ = true;
        return !stopped();
    }

    Result<Image> finish() {
        // Closing is needed on every path; its error only counts when writing went well.
        // Short data is only decoded here, so the size is looked at again afterwards.
        g_autoptr(GError) close_err = nullptr;
        bool ok = gdk_pixbuf_loader_close(loader_, stopped() ? nullptr : &close_err);
        closed_ = true;
        if (large_) return fail(failed_ + ": " + TOO_LARGE);
        if (over_budget_) return fail(OVER_BUDGET);
        if (write_failed_ || !ok)
            return fail(failed_ + ": " +
                        error_text(write_failed_ ? write_err_ : close_err, "unknown image format"));
        GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader_);  // the loader's
        if (!pix || !readable(pix)) return fail(failed_ + ": no picture in the data");
        int w = gdk_pixbuf_get_width(pix), h = gdk_pixbuf_get_height(pix);
        if (too_large(w, h)) return fail(failed_ + ": " + TOO_LARGE);
        // The room was taken for the size announced; a loader may hand out another.
        auto need = rgba_bytes(std::uint64_t(w), std::uint64_t(h));
        if (!room_ || room_->bytes() != need) {
            room_.reset();
            room_ = PixelRoom::take(need);
            if (!room_) return fail(OVER_BUDGET);
        }
        return from_pixbuf(pix, std::move(*room_));
    }

    bool got_bytes() const { return got_; }

  private:
    bool stopped() const { return large_ || over_budget_ || write_failed_; }

    // Before the decoder allocates the picture: a picture past the cap or the budget is
    // refused here, and a zero size makes the decoder stop without allocating it.
    static void on_size(GdkPixbufLoader* l, int w, int h, gpointer p) {
        auto* d = static_cast<Decoder*>(p);
        d->room_.reset();
        if (too_large(w, h))
            d->large_ = true;
        else if (w > 0 && h > 0 &&
                 !(d->room_ = PixelRoom::take(rgba_bytes(std::uint64_t(w), std::uint64_t(h)))))
            d->over_budget_ = true;
        if (d->large_ || d->over_budget_) gdk_pixbuf_loader_set_size(l, 0, 0);
    }

    std::string failed_;
    GdkPixbufLoader* loader_;
    GError* write_err_ = nullptr;
    bool closed_ = false, got_ = false, write_failed_ = false, large_ = false, over_budget_ = false;
    std::optional<PixelRoom> room_;
};

Result<Image> decode(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return fail("failed to read image: no bytes");
    Decoder d("failed to read image");
    for (size_t at = 0; at < bytes.size(); at += CHUNK)
        if (!d.write(bytes.data() + at, std::min(CHUNK, bytes.size() - at))) break;
    return d.finish();
}

// One open of the name, which never waits: a FIFO or a terminal would stall the main
// thread, so only a regular file is read, and from that same descriptor.
Result<Image> decode_file(const std::string& path) {
    const std::string failed = "failed to read image " + path;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(failed + ": Failed to open file “" + path + "”: " + g_strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0) return fail(failed + ": " + g_strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail(failed + ": not a regular file");
    Decoder d(failed);
    std::vector<std::uint8_t> buf(CHUNK);
    for (;;) {
        ssize_t n = read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(failed + ": " + g_strerror(errno));
        if (n == 0 || !d.write(buf.data(), size_t(n))) break;
    }
    if (!d.got_bytes()) return fail(failed + ": the file is empty");
    return d.finish();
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

// The image belongs to the calling window's page: it goes when that page ends.
void answer_new(const Invoke& call, Image img) {
    call.resolver.resolve(
        resources(call.message.app())
            .add(std::make_shared<Image>(std::move(img)), call.message.window.shared().get()));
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
        auto room = PixelRoom::take(want);
        if (!room) return call.resolver.reject(OVER_BUDGET);
        answer_new(call, Image{*w, *h, std::move(*rgba), std::move(*room)});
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
        auto img = decode_file(*path);
        if (!img) return call.resolver.reject(img.error());
        answer_new(call, std::move(*img));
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
