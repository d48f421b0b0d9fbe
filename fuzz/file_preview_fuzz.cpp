// Pictures read for the preview of an offered file: the first byte picks the reader (BMP,
// GIF, JPEG, program icon), the rest is the file. Any bytes must be read or refused without harm; a
// picture read must fit into 32 x 32 and come out as a JPEG that reads back.
#include "core/files/FilePreview.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    talvane::TRgbImage picture;
    bool read = false;
    switch (data[0] % 4) {
    case 0: read = talvane::ReadBmpPicture(bytes, picture); break;
    case 1: read = talvane::ReadGifPicture(bytes, picture); break;
    case 3: read = talvane::ReadExeIcon(bytes, picture); break;
    default: read = talvane::LoadJpegPicture(data + 1, size - 1, picture, 32); break;
    }
    if (!read)
        return 0;
    if (picture.Empty() || picture.Pixels.size() != size_t(picture.Width) * size_t(picture.Height) * 3)
        std::abort();
    const talvane::TRgbImage fitted = talvane::FitPicture(picture, 32, 32, true);
    if (fitted.Width > 32 || fitted.Height > 32)
        std::abort();
    const std::string jpeg = talvane::EncodeJpeg(fitted);
    talvane::TRgbImage back;
    if (!talvane::LoadJpegPicture(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), back) || back.Width != fitted.Width
        || back.Height != fitted.Height)
        std::abort();
    return 0;
}
