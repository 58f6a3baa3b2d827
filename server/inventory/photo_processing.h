// photo_processing.h: turning an uploaded photo into the bytes to store (upright, scaled, re-encoded to a budget).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/result.h"
#include "server/inventory/image_codecs.h"

namespace trovefold::inventory {

inline constexpr std::string_view InvalidPhotoDataMessage = "Некорректные данные фотографии";
inline constexpr std::string_view PhotoSizeMessage = "Размер каждой фотографии должен быть меньше 25 МБ";
inline constexpr std::string_view InvalidPhotoDimensionsMessage = "Некорректные размеры фотографии";
inline constexpr std::string_view PhotoSaveFailedMessage = "Не удалось сохранить фотографию";
inline constexpr std::string_view NotAPhotoMessage = "Файл не является фотографией или повреждён";

/// Largest decoded upload, in bytes (25 MiB).
inline constexpr std::size_t MaxPhotoUploadBytes = 26'214'400;

/// The user's choice of photo quality ("photoQuality" preference).
enum class PhotoQuality : std::uint8_t { Economy, Standard, High };

/// How far a new photo is scaled down and compressed.
struct PhotoQualityProfile {
    int maxDimension = 0;       ///< the longer side is first scaled down to at most this
    int targetBytes = 0;        ///< size budget of the encoded JPEG
    int initialJPEGQuality = 0; ///< quality of the first attempt at each size
    int minimumJPEGQuality = 0; ///< quality is never lowered below this
    int minimumDimension = 0;   ///< the size loop never shrinks either side below this

    friend bool operator==(PhotoQualityProfile const&, PhotoQualityProfile const&) = default;
};

/// The profile of a quality level.
[[nodiscard]] PhotoQualityProfile photoQualityProfile(PhotoQuality quality) noexcept;
/// "high" and "economy" by exact name; any other text means Standard.
[[nodiscard]] PhotoQuality photoQualityFromName(std::string_view name) noexcept;

/// Decodes one uploaded photo text: a data URL ("data:…," prefix dropped) or plain standard base64 with padding,
/// line breaks ignored. Fails with InvalidPhotoDataMessage for bad base64 and with PhotoSizeMessage when the
/// bytes are empty or above MaxPhotoUploadBytes.
[[nodiscard]] Result<std::string> decodePhotoUpload(std::string_view text);

/// One JPEG encoding tried by prepareNewPhoto, for callers that want to see how the budget was met.
struct PhotoEncodeAttempt {
    int width = 0;
    int height = 0;
    int quality = 0;
    std::size_t bytes = 0;

    friend bool operator==(PhotoEncodeAttempt const&, PhotoEncodeAttempt const&) = default;
};

/// The bytes to store for an upload. Every format of decodeImage is decoded, turned upright (by the JPEG's EXIF
/// orientation, or as the other decoders do), scaled to the profile and re-encoded as JPEG until it fits
/// `targetBytes` (or the quality and size floors are reached). Anything that does not decode — other files,
/// damaged photos, images above MaxDecodedPixels — is refused with NotAPhotoMessage rather than stored as a picture
/// nobody can see. Fails also with InvalidPhotoDimensionsMessage or PhotoSaveFailedMessage.
/// When `attempts` is given, every encoding tried is appended to it in order.
[[nodiscard]] Result<std::string> prepareNewPhoto(
    std::string_view bytes, PhotoQualityProfile const& profile, std::vector<PhotoEncodeAttempt>* attempts = nullptr);

/// Bilinear resampling with sample centres aligned and edges clamped; `width` and `height` must be positive.
[[nodiscard]] RgbaImage resizeBilinear(RgbaImage const& source, int width, int height);
/// dy·(c11·dx + c01·(1−dx)) + (1−dy)·(c10·dx + c00·(1−dx)), rounded half away from zero.
[[nodiscard]] std::uint8_t interpolateChannel(
    std::uint8_t c00, std::uint8_t c10, std::uint8_t c01, std::uint8_t c11, double dx, double dy) noexcept;
/// The image turned by an EXIF orientation (2–8); any other value returns it unchanged.
[[nodiscard]] RgbaImage applyEXIFOrientation(RgbaImage image, int orientation);
/// The orientation in a JPEG's EXIF segment (1–8), 1 when there is none; never reads outside `bytes`.
[[nodiscard]] int jpegEXIFOrientation(std::string_view bytes) noexcept;
/// The raw Orientation value of the first IFD of a TIFF structure, 1 when absent or malformed.
[[nodiscard]] int tiffOrientation(std::string_view tiff) noexcept;

} // namespace trovefold::inventory
