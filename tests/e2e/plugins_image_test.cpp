// The image group through a page: raw pixels, decoded files, handles and their release.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plugins_harness.hpp"

using namespace plugins_test;

namespace {

// A 3x2 picture in `format` from known RGBA pixels.
json encoded(const std::vector<std::uint8_t>& rgba, const char* format) {
    // Three RGBA pixels take 12 bytes, but the pixbuf may pad its rows, so the copy below steps
    // through the target by its own stride and through `rgba` by 12.
    GdkPixbuf* pix = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 3, 2);
    int stride = gdk_pixbuf_get_rowstride(pix);
    guint8* px = gdk_pixbuf_get_pixels(pix);
    for (int y = 0; y < 2; ++y) std::copy_n(rgba.begin() + y * 12, 12, px + y * stride);
    gchar* buf = nullptr;
    gsize len = 0;
    // gtest's fatal checks need a void function, so a failed save is only recorded here; `buf` is
    // then null and `len` 0, and the result is an empty array.
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pix, &buf, &len, format, nullptr, nullptr)) << format;
    g_object_unref(pix);
    // A vector of bytes becomes a JSON array of numbers, which can be pasted into the page's
    // script as a literal.
    json out = std::vector<std::uint8_t>(buf, buf + len);
    g_free(buf);
    return out;
}

// Appends the most significant byte first, as PNG stores its numbers: 8192 (0x2000) becomes 0, 0,
// 32, 0.
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
}

// One PNG chunk: length, type, data and the CRC of type and data.
void put_chunk(std::vector<std::uint8_t>& out, const char* type,
               const std::vector<std::uint8_t>& data) {
    // `type` must have at least four characters; exactly four are taken, without the terminator.
    std::vector<std::uint8_t> chunk(type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    // CRC-32 as PNG defines it: start from all ones, feed each byte in at the low end, and invert
    // the result when it is written.
    std::uint32_t crc = 0xffffffffu;
    for (auto b : chunk) {
        crc ^= b;
        // `0u - (crc & 1)` is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in only for a set bit.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    // The length covers the data alone, not the type or the checksum: a header chunk says 13, an
    // empty IEND says 0.
    put_be32(out, std::uint32_t(data.size()));
    out.insert(out.end(), chunk.begin(), chunk.end());
    put_be32(out, ~crc);
}

// A PNG signature and the header of a `side` by `side` picture of `depth` bits and `colour`.
std::vector<std::uint8_t> png_start(std::uint32_t side, std::uint8_t depth, std::uint8_t colour) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> header;
    put_be32(header, side);
    put_be32(header, side);
    // After the two sides come bit depth and colour type, then zeros for the standard compression,
    // the standard filtering and no interlacing. That makes the 13 bytes an IHDR must have.
    header.insert(header.end(), {depth, colour, 0, 0, 0});
    put_chunk(out, "IHDR", header);
    return out;
}

// The start of a PNG that claims `side` by `side` pixels, with hardly any pixel data.
json png_header(std::uint32_t side) {
    // Eight bits per channel with colour type 6 is RGBA.
    auto out = png_start(side, 8, 6);
    // The decoder learns the size once the pixel data begins.
    put_be32(out, 4000);
    // The chunk announces 4000 bytes but only 2000 follow, and no checksum. The picture can never
    // be completed, so a refusal that names its size must come from the header.
    out.insert(out.end(), {'I', 'D', 'A', 'T'});
    out.insert(out.end(), 2000, 0);
    return out;
}

// A black 8192x8192 PNG of one-bit grey: some ten kilobytes that hold 256 MiB as RGBA.
std::vector<std::uint8_t> largest_png() {
    // A row is one filter byte and 8192 / 8 = 1024 bytes of pixels, so 8192 rows make 8,396,800
    // bytes. Zeros mean both "no filter" and black.
    const std::vector<std::uint8_t> rows(8192 * (1 + 8192 / 8), 0);  // filter byte, pixels
    // Rows of zeros shrink greatly, so an output buffer as large as the input lets a single
    // convert call finish; the check below relies on that.
    std::vector<std::uint8_t> packed(rows.size());
    // IDAT data has to be a zlib stream, not gzip or raw deflate.
    g_autoptr(GZlibCompressor) z = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, 9);
    gsize read = 0, written = 0;
    EXPECT_EQ(
        g_converter_convert(G_CONVERTER(z), rows.data(), rows.size(), packed.data(), packed.size(),
                            G_CONVERTER_INPUT_AT_END, &read, &written, nullptr),
        G_CONVERTER_FINISHED);
    packed.resize(written);
    // One bit per pixel and colour type 0, which is grey. The side is the largest that is
    // accepted, and decoding to RGBA takes 8192 * 8192 * 4 = 268,435,456 bytes.
    auto out = png_start(8192, 1, 0);
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", {});
    return out;
}

// `script` with the first place of each name, in turn, taken by its value.
std::string filled(std::string script,
                   std::initializer_list<std::pair<std::string_view, std::string>> values) {
    // Each name must still be in the script when its turn comes, because `replace` throws when
    // `find` returns npos. Values already filled in are searched too, so they must not contain a
    // later name.
    for (const auto& [name, value] : values) script.replace(script.find(name), name.size(), value);
    return script;
}

}  // namespace

// The page first makes the calls in `cases`, which are all refused, and then runs `extra`, where
// pictures are created, read back and closed. The two parts arrive as separate reports.
TEST(PluginsImage, RoundTripsDecodesAndReleases) {
    // The alphas 128 and 0 matter: the colours of those pixels must come back unchanged, which
    // would fail if they were multiplied by alpha on the way.
    const std::vector<std::uint8_t> pixels = {255, 0,  0,  255, 0,  255, 0,  128, 0,  0,  255, 0,
                                              10,  20, 30, 255, 40, 50,  60, 255, 70, 80, 90,  255};
    const json png = encoded(pixels, "png");
    const std::string png_path = std::string(VELUN_BINARY_DIR) + "/plugins-image-test.png";
    {
        // The last argument is the stride: 3 pixels of 4 bytes, with no padding.
        GdkPixbuf* pix = gdk_pixbuf_new_from_bytes(g_bytes_new(pixels.data(), pixels.size()),
                                                   GDK_COLORSPACE_RGB, TRUE, 8, 3, 2, 12);
        ASSERT_TRUE(gdk_pixbuf_save(pix, png_path.c_str(), "png", nullptr, nullptr));
        g_object_unref(pix);
    }
    // Readable, but too large to hand back as a JSON array of pixels.
    const std::string big_path = std::string(VELUN_BINARY_DIR) + "/plugins-image-big.png";
    {
        // One column more than 2048x2048, so it lies just past the limit for handing over pixels
        // yet well within the limit for decoding.
        GdkPixbuf* pix = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2049, 2048);
        gdk_pixbuf_fill(pix, 0x336699ff);
        ASSERT_TRUE(gdk_pixbuf_save(pix, big_path.c_str(), "png", nullptr, nullptr));
        g_object_unref(pix);
    }
    const std::string empty_path = std::string(VELUN_BINARY_DIR) + "/plugins-image-empty.png";
    ASSERT_TRUE(g_file_set_contents(empty_path.c_str(), "", 0, nullptr));
    // A format without alpha: every pixel comes back opaque.
    std::vector<std::uint8_t> opaque = pixels;
    // Alpha is every fourth byte, starting at index 3. BMP keeps the colours exactly, so the other
    // bytes are expected back as they were.
    for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    const json bmp = encoded(opaque, "bmp");

    // Runs inside `runner_page`, whose `attempt` and `report` it uses. A direct `img` call that
    // fails throws, which skips the rest and sends `scriptError` as the second report, so the
    // comparisons on `q` then fail.
    const std::string script = R"(
  const q = {};
  const img = fw.image;
  const raw = await img.new({rgba: PIXELS, width: 3, height: 2});
  q.raw = raw;
  q.rawRgba = await attempt('plugin:image|rgba', {rid: raw});
  q.rawSize = await attempt('plugin:image|size', {rid: raw});
  const png = await img.fromBytes({bytes: PNG});
  q.pngRgba = await attempt('plugin:image|rgba', {rid: png});
  q.pngSize = await attempt('plugin:image|size', {rid: png});
  const bmp = await img.fromBytes({bytes: BMP});
  q.bmpRgba = await attempt('plugin:image|rgba', {rid: bmp});
  const file = await img.fromPath({path: PNG_PATH});
  q.fileSize = await attempt('plugin:image|size', {rid: file});
  const big = await img.fromPath({path: BIG_PATH});
  q.bigSize = await attempt('plugin:image|size', {rid: big});
  q.bigRgba = await attempt('plugin:image|rgba', {rid: big});
  q.close = await attempt('plugin:resources|close', {rid: raw});
  q.afterClose = await attempt('plugin:image|size', {rid: raw});
  q.closeAgain = await attempt('plugin:resources|close', {rid: raw});
  q.pngStill = await attempt('plugin:image|size', {rid: png});
  await report(q);
)";
    // The closing brace in `PNG}` and `BMP}` ties the name to the `bytes` argument and keeps it
    // apart from `PNG_PATH`; the value therefore puts the brace back.
    const std::string extra = filled(script, {{"PIXELS", json(pixels).dump()},
                                              {"PNG_PATH", json(png_path).dump()},
                                              {"BIG_PATH", json(big_path).dump()},
                                              {"PNG}", png.dump() + "}"},
                                              {"BMP}", bmp.dump() + "}"}});

    const std::string bad_bytes =
        "invalid args `rgba` for command `plugin:image|new`: expected an "
        "array of byte values (0 to 255)";
    // In "zeroWidth" the empty array is just what 0x1 pixels would need, so only the range check
    // can refuse it. In "short" 2 * 1 * 4 = 8 bytes are needed and 7 are given.
    const std::vector<Case> cases = {
        {"short",
         "plugin:image|new",
         {{"rgba", {1, 2, 3, 4, 5, 6, 7}}, {"width", 2}, {"height", 1}},
         err("image data has 7 bytes, but 2x1 RGBA needs 8")},
        {"zeroWidth",
         "plugin:image|new",
         {{"rgba", json::array()}, {"width", 0}, {"height", 1}},
         err("invalid args `width` for command `plugin:image|new`: the image width and height "
             "must be 1 to 65535")},
        {"noHeight",
         "plugin:image|new",
         {{"rgba", {1, 2, 3, 4}}, {"width", 1}},
         err("invalid args `height` for command `plugin:image|new`: command plugin:image|new "
             "missing required key height")},
        {"byteTooBig",
         "plugin:image|new",
         {{"rgba", {1, 2, 3, 256}}, {"width", 1}, {"height", 1}},
         err(bad_bytes)},
        {"notBytes",
         "plugin:image|new",
         {{"rgba", "AAAA"}, {"width", 1}, {"height", 1}},
         err(bad_bytes)},
        {"garbage",
         "plugin:image|from_bytes",
         {{"bytes", {1, 2, 3, 4, 5}}},
         err("failed to read image: Unrecognized image file format")},
        {"huge",
         "plugin:image|from_bytes",
         {{"bytes", png_header(20000)}},
         err("failed to read image: the picture is larger than 8192x8192 pixels")},
        {"empty",
         "plugin:image|from_bytes",
         {{"bytes", json::array()}},
         err("failed to read image: no bytes")},
        {"missingFile",
         "plugin:image|from_path",
         {{"path", "/nonexistent/picture.png"}},
         err("failed to read image /nonexistent/picture.png: Failed to open file "
             "“/nonexistent/picture.png”: No such file or directory")},
        {"emptyFile",
         "plugin:image|from_path",
         {{"path", empty_path}},
         err("failed to read image " + empty_path + ": the file is empty")},
        {"directory",
         "plugin:image|from_path",
         {{"path", "/"}},
         err("failed to read image /: not a regular file")},
        {"unknownRid", "plugin:image|size", {{"rid", 999999}}, err("image 999999 not found")},
        {"badRid",
         "plugin:image|rgba",
         {{"rid", -1}},
         err("invalid args `rid` for command `plugin:image|rgba`: expected a resource id (a "
             "positive integer)")},
    };

    Harness h;
    json report, q;
    int status = h.run(runner_page(calls_of(cases), extra), [&](fw::App app, fw::Window) {
        // Reports come in the order the page sent them, so the results of `cases` must be taken
        // before `q`. `run` joins the worker before it returns, so both are complete when they are
        // checked.
        report = h.next_report();
        q = h.next_report();
        app.exit(0);
    });
    ASSERT_EQ(status, 0);
    expect_cases(cases, report);

    // `q` is null when no second report came in time; the test stops here instead of comparing
    // fields that do not exist.
    ASSERT_TRUE(q.is_object()) << q;
    EXPECT_EQ(q["rawRgba"], ok(pixels));
    EXPECT_EQ(q["rawSize"], ok({{"width", 3}, {"height", 2}}));
    EXPECT_EQ(q["pngRgba"], ok(pixels));
    EXPECT_EQ(q["pngSize"], ok({{"width", 3}, {"height", 2}}));
    EXPECT_EQ(q["bmpRgba"], ok(opaque));
    EXPECT_EQ(q["fileSize"], ok({{"width", 3}, {"height", 2}}));
    EXPECT_EQ(q["bigSize"], ok({{"width", 2049}, {"height", 2048}}));
    // Only the handover of pixels is refused: the picture was decoded, and its size was answered
    // just above.
    EXPECT_EQ(q["bigRgba"],
              err("the picture is too large to hand over as pixels (more than 2048x2048)"));
    // The id as it appears in the error texts. The image lookup and the general close word a
    // missing id differently, hence the two messages below.
    const std::string raw = q["raw"].dump();
    EXPECT_EQ(q["close"], ok(nullptr));
    EXPECT_EQ(q["afterClose"], err("image " + raw + " not found"));
    EXPECT_EQ(q["closeAgain"], err("resource id " + raw + " not found"));
    EXPECT_EQ(q["pngStill"], ok({{"width", 3}, {"height", 2}})) << "closing one keeps the others";
    g_remove(png_path.c_str());
    g_remove(empty_path.c_str());
}

// Paths that name no regular file could keep a read waiting for ever: the main thread would
// hang with it. They are refused, and the calls after them are answered.
TEST(PluginsImage, RefusesWhatIsNoRegularFile) {
    const std::string fifo = std::string(VELUN_BINARY_DIR) + "/plugins-image-fifo";
    // A fifo left by an earlier run would make `mkfifo` fail. Usually there is none, so the result
    // is ignored.
    g_remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int pipe_fds[2];
    // The write end stays open and nothing is written, so a read from this pipe would wait instead
    // of seeing the end.
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    // As /proc/self/fd/1 is while standard output is a pipe.
    const std::string piped = "/proc/self/fd/" + std::to_string(pipe_fds[0]);
    auto refused = [](const std::string& path) {
        return err("failed to read image " + path + ": not a regular file");
    };
    // "after" asks for an id that does not exist, just to show that calls are still answered once
    // the three paths have been refused.
    const std::vector<Case> cases = {
        {"fifo", "plugin:image|from_path", {{"path", fifo}}, refused(fifo)},
        {"pipe", "plugin:image|from_path", {{"path", piped}}, refused(piped)},
        {"device", "plugin:image|from_path", {{"path", "/dev/zero"}}, refused("/dev/zero")},
        {"after", "plugin:image|size", {{"rid", 999999}}, err("image 999999 not found")},
    };

    Harness h;
    json report;
    bool stalled = false;
    int status = h.run(runner_page(calls_of(cases)), [&](fw::App app, fw::Window) {
        report = h.next_report();
        // A main thread that waits in a read is let go (a writer comes and goes, the pipe's
        // own writer closes), so that the fault shows as a failure instead of a hung run.
        for (int i = 0; report.is_null() && i < 200; ++i) {
            // Reached only when the first wait of 20 seconds brought nothing. Up to 200 rounds of
            // 100 ms follow, and the flag stays set even if the report then arrives.
            stalled = true;
            // The exchange leaves -1 behind, so neither a later round nor the cleanup at the end
            // closes the descriptor twice.
            if (pipe_fds[1] >= 0) close(std::exchange(pipe_fds[1], -1));
            for (const auto& p : {fifo, piped}) {
                // Without a reader a non-blocking open for writing fails at once, so the worker
                // cannot get stuck itself. With a reader waiting it succeeds, and the close then
                // gives that reader the end of the file.
                int fd = open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) close(fd);
            }
            report = h.next_report(std::chrono::milliseconds(100));
        }
        app.exit(0);
    });
    ASSERT_EQ(status, 0);
    EXPECT_FALSE(stalled) << "the page's calls waited on a file that never ends";
    expect_cases(cases, report);
    close(pipe_fds[0]);
    if (pipe_fds[1] >= 0) close(pipe_fds[1]);
    g_remove(fifo.c_str());
}

// All images held share one budget: two of the largest pictures fill it. A call past it is
// refused; closing one, or the end of the page that held them, gives the room back.
TEST(PluginsImage, HeldPixelsStayWithinOneBudget) {
    const auto largest = largest_png();
    const std::string largest_path = std::string(VELUN_BINARY_DIR) + "/plugins-image-largest.png";
    // The length is passed explicitly because the PNG contains zero bytes, at which a string would
    // end.
    ASSERT_TRUE(g_file_set_contents(largest_path.c_str(),
                                    reinterpret_cast<const gchar*>(largest.data()),
                                    gssize(largest.size()), nullptr));
    // The script runs twice, and the hash tells the loads apart. "broken" sits between the two
    // large pictures, so "second" fits only if its room was returned. With 2 * 256 MiB held, even
    // the 4 bytes of a 1x1 image are refused. The first load ends with the budget full, so both
    // pictures of the second load fit only if the reload released everything.
    const std::string script = R"(
  const q = {};
  const fromBytes = () => attempt('plugin:image|from_bytes', {bytes: LARGEST});
  const fromPath = () => attempt('plugin:image|from_path', {path: LARGEST_PATH});
  if (location.hash !== '#again') {
    const first = await fromBytes();
    q.first = first;
    // Room taken for a picture that then fails to decode is given back.
    q.broken = await attempt('plugin:image|from_bytes', {bytes: BROKEN});
    q.second = await fromPath();
    q.fullNew = await attempt('plugin:image|new', {rgba: [1, 2, 3, 4], width: 1, height: 1});
    q.fullBytes = await attempt('plugin:image|from_bytes', {bytes: SMALL});
    q.fullPath = await fromPath();
    q.close = await attempt('plugin:resources|close', {rid: first.ok});
    q.afterClose = await fromBytes();
    q.fullAgain = await attempt('plugin:image|new', {rgba: [1, 2, 3, 4], width: 1, height: 1});
    await report(q);
    location.hash = 'again';
    location.reload();
  } else {
    q.nextBytes = await fromBytes();
    q.nextPath = await fromPath();
    await report(q);
  }
)";
    auto broken = largest;
    // IEND is 12 bytes long (length, type, checksum, no data), so one byte before it is the last
    // of the IDAT checksum. The header stays valid, so the size is accepted and the failure comes
    // later.
    broken[broken.size() - 12 - 1] ^= 1;  // the pixel data's checksum, before IEND
    // 24 bytes, one small 3x2 picture: valid in itself, so only the full budget can be the reason
    // to refuse it.
    const std::vector<std::uint8_t> pixels(3 * 2 * 4, 200);
    const std::string extra = filled(script, {{"LARGEST}", json(largest).dump() + "}"},
                                              {"LARGEST_PATH", json(largest_path).dump()},
                                              {"BROKEN", json(broken).dump()},
                                              {"SMALL", encoded(pixels, "png").dump()}});

    Harness h;
    json q, next;
    int status = h.run(runner_page(json::array(), extra), [&](fw::App app, fw::Window) {
        // With no calls to run, `runner_page` still sends an empty first report on each load. Four
        // reports arrive in all, and the first and third are dropped.
        h.next_report();
        q = h.next_report();
        h.next_report();
        next = h.next_report();
        app.exit(0);
    });
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(q.is_object()) << q;
    const json over = err("images held are too large: close some to free room");
    EXPECT_TRUE(q["first"].contains("ok")) << q["first"];
    // Only the presence of an error is checked, not its wording; the room it gives back is proved
    // by "second".
    EXPECT_TRUE(q["broken"].contains("err")) << q["broken"];
    EXPECT_TRUE(q["second"].contains("ok")) << q["second"];
    EXPECT_EQ(q["fullNew"], over);
    EXPECT_EQ(q["fullBytes"], over);
    EXPECT_EQ(q["fullPath"], over);
    EXPECT_EQ(q["close"], ok(nullptr));
    EXPECT_TRUE(q["afterClose"].contains("ok")) << q["afterClose"];
    EXPECT_EQ(q["fullAgain"], over);
    ASSERT_TRUE(next.is_object()) << next;
    // Both are needed: one picture alone would also fit if the old page still held the other half
    // of the budget.
    for (const char* k : {"nextBytes", "nextPath"}) EXPECT_TRUE(next[k].contains("ok")) << next;
    g_remove(largest_path.c_str());
}
