/*
 * Compresses one picture into a JPEG in memory and hands the finished bytes to AtomicSave, so an
 * error during compression leaves the target file untouched. libjpeg reports a fatal error through
 * a callback that must not return; here it jumps back into the writing function, which frees what
 * it holds and returns false with the message.
 */
#include "JpegWriter.h"

#include "AtomicSave.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

namespace {
struct JpegError {
    // Must stay the first member: errorExit() casts libjpeg's pointer to this part back to the
    // whole JpegError.
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void errorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    longjmp(err->jump, 1);
}
} // namespace

bool WriteJpegFrame(const QString& path, const uint8_t* data, int width, int height, int pitch,
                    int bytesPerPixel, int quality, QString* error) {
    if (!data || width <= 0 || height <= 0 || pitch < width * bytesPerPixel ||
        (bytesPerPixel != 1 && bytesPerPixel != 3 && bytesPerPixel != 4)) {
        if (error)
            *error = QStringLiteral("Cannot write \"%1\": there is no picture").arg(path);
        return false;
    }
    jpeg_compress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = errorExit;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Set before jpeg_create_compress(), since that call can already fail; the zeroed cinfo can be
    // destroyed even then.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        if (error)
            *error = QStringLiteral("JPEG error #%1: %2").arg(path, QString::fromLocal8Bit(err.message));
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = bytesPerPixel;
    cinfo.in_color_space = bytesPerPixel == 1   ? JCS_GRAYSCALE
                           : bytesPerPixel == 3 ? JCS_EXT_BGR
                                                : JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Rows lie pitch bytes apart, which may be more than the picture's width needs.
        auto* row = const_cast<JSAMPROW>(data + size_t(cinfo.next_scanline) * size_t(pitch));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // fromRawData() does not copy, so the buffer may be freed only after the write.
    const bool ok = AtomicSave::write(
        path, QByteArray::fromRawData(reinterpret_cast<const char*>(buffer), qsizetype(size)), error);
    std::free(buffer);
    return ok;
}
