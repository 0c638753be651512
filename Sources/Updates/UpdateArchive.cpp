#include "Updates/UpdateArchive.hpp"

#include "Updates/Appcast.hpp"

#include "Support/Base64.hpp"
#include "Support/DescriptorIO.hpp"
#include "Support/FileDescriptor.hpp"
#include "Support/FileIO.hpp"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string_view>
#include <vector>

namespace simulated::selfupdater {

namespace fs = std::filesystem;

namespace {

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The parts of an entry's name, refusing anything that could reach
// outside the destination or be read two ways.
std::optional<std::vector<std::string>> safeParts(const std::string& name, bool& isFolder)
{
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos
        || name.find('\0') != std::string::npos)
        return std::nullopt;
    isFolder = name.back() == '/';
    std::vector<std::string> parts;
    std::size_t start = 0;
    const std::size_t end = isFolder ? name.size() - 1 : name.size();
    while (start <= end) {
        const auto slash = name.find('/', start);
        const auto stop = slash == std::string::npos || slash > end ? end : slash;
        const std::string part = name.substr(start, stop - start);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        parts.push_back(part);
        start = stop + 1;
    }
    return parts;
}

// Writes the entry to a new file a bounded chunk at a time, so a size the
// archive merely claims is never allocated; data beyond or short of the
// claimed size refuses the archive.
void writeNewFile(zip_t* archive, zip_uint64_t index, zip_uint64_t size, const fs::path& path, mode_t mode)
{
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
    if (!file) throw UpdateError("The update archive is damaged.");
    kelmar::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0) throw UpdateError("Couldn't unpack the update.");
    std::vector<char> buffer(64 * 1024);
    zip_uint64_t written = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
        if (n < 0) throw UpdateError("The update archive is damaged.");
        if (n == 0) break;
        written += zip_uint64_t(n);
        if (written > size) throw UpdateError("The update archive is damaged.");
        if (kelmar::DescriptorIO::writeAll(fd.get(), std::string_view(buffer.data(), std::size_t(n))) != 0)
            throw UpdateError("Couldn't unpack the update.");
    }
    if (written != size) throw UpdateError("The update archive is damaged.");
    ::fchmod(fd.get(), mode);
}

// The sizes the entries claim, added up before anything is written.
void checkClaimedSizes(zip_t* archive, zip_int64_t count)
{
    std::uintmax_t claimed = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
            throw UpdateError("The update archive is damaged.");
        claimed += stat.size;
        if (stat.size > maximumUnpackedBytes || claimed > maximumUnpackedBytes)
            throw UpdateError("The update archive unpacks to more than any update can be.");
    }
}

fs::path unpack(zip_t* archive, const fs::path& destination)
{
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count <= 0) throw UpdateError("The update archive is empty.");
    checkClaimedSizes(archive, count);
    std::optional<std::string> top;
    fs::create_directory(destination);
    ::chmod(destination.c_str(), 0755);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
            throw UpdateError("The update archive is damaged.");
        bool isFolder = false;
        const auto parts = safeParts(stat.name, isFolder);
        if (!parts) throw UpdateError("The update archive names a file outside its folder; Tolvan won't install it.");
        if (!top) top = parts->front();
        if (parts->front() != *top) throw UpdateError("The update archive holds more than one application.");

        mode_t mode = isFolder ? 0755 : 0644;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, zip_uint64_t(i), 0, &system, &attributes) == 0
            && system == ZIP_OPSYS_UNIX && (attributes >> 16) != 0) {
            const mode_t unixMode = attributes >> 16;
            const mode_t type = unixMode & S_IFMT;
            if (type != 0 && type != S_IFREG && type != S_IFDIR)
                throw UpdateError("The update archive holds a link or a special file; Tolvan won't install it.");
            if (type == S_IFDIR) isFolder = true;
            if (!isFolder) mode = (unixMode & 0111) ? 0755 : 0644;
        }

        // The application is a folder: a lone file named like one is not.
        if (parts->size() == 1 && !isFolder) throw UpdateError("The update archive holds no application.");

        fs::path target = destination;
        for (const auto& part : *parts) target /= part;
        if (isFolder) {
            std::error_code ec;
            fs::create_directories(target, ec);
            if (ec || fs::is_symlink(target)) throw UpdateError("Couldn't unpack the update.");
            continue;
        }
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) throw UpdateError("Couldn't unpack the update.");
        writeNewFile(archive, zip_uint64_t(i), stat.size, target, mode);
    }
    if (!top || top->size() <= 4 || top->compare(top->size() - 4, 4, ".app") != 0)
        throw UpdateError("The update archive holds no application.");
    return destination / *top;
}

} // namespace

std::vector<std::uint8_t> readVerifiedArchive(const fs::path& archive, const AppcastItem& item,
    const std::string& publicKeyBase64)
{
    const auto publicKey = kelmar::Base64::decode(publicKeyBase64);
    if (publicKeyBase64.empty() || !publicKey || publicKey->size() != 32)
        throw UpdateError("This copy of Tolvan has no update signing key, so it can't accept updates.");
    if (item.edSignature.empty()) throw UpdateError("The update isn't signed; Tolvan won't install it.");
    const auto signature = kelmar::Base64::decode(item.edSignature);
    std::error_code ec;
    const auto size = fs::file_size(archive, ec);
    if (ec) throw UpdateError("Couldn't read the update archive.");
    if (size > maximumArchiveBytes) throw UpdateError("The update archive is larger than any update can be.");
    if (size != item.length) throw UpdateError("The update archive isn't the size the feed gives; Tolvan won't install it.");
    std::string bytes;
    try {
        bytes = kelmar::FileIO::readFile(archive);
    } catch (const std::exception&) {
        throw UpdateError("Couldn't read the update archive.");
    }
    if (!signature || !bundlesignature::verifyData(*publicKey, *signature, bytes))
        throw UpdateError("The update's signature doesn't match; Tolvan won't install it.");
    return {bytes.begin(), bytes.end()};
}

fs::path extractArchive(std::span<const std::uint8_t> bytes, const fs::path& destination)
{
    std::error_code ec;
    if (fs::exists(fs::symlink_status(destination, ec))) throw UpdateError("Couldn't unpack the update.");
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) throw UpdateError("The update archive is damaged.");
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(source);
        throw UpdateError("The update archive is damaged.");
    }
    try {
        return unpack(archive.get(), destination);
    } catch (...) {
        fs::remove_all(destination, ec);
        throw;
    }
}

void writeArchive(const fs::path& folder, const fs::path& zipPath)
{
    int errorCode = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &errorCode));
    if (!archive) throw UpdateError("Couldn't write " + zipPath.string());
    const auto base = folder.parent_path();
    auto add = [&](const fs::path& item) {
        const auto relative = item.lexically_relative(base).generic_string();
        struct stat info {};
        if (::lstat(item.c_str(), &info) != 0) throw UpdateError("Couldn't read " + item.string());
        zip_int64_t index = -1;
        if (S_ISDIR(info.st_mode)) {
            index = zip_dir_add(archive.get(), relative.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_file(archive.get(), item.c_str(), 0, -1);
            if (source) index = zip_file_add(archive.get(), relative.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0 && source) zip_source_free(source);
        }
        if (index < 0) throw UpdateError("Couldn't add " + item.string());
        zip_file_set_external_attributes(archive.get(), zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
            zip_uint32_t(info.st_mode) << 16);
    };
    add(folder);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) add(entry.path());
    if (zip_close(archive.get()) != 0) throw UpdateError("Couldn't write " + zipPath.string());
    archive.release();
}

std::string signArchive(const fs::path& zip, const bundlesignature::SigningKey& key)
{
    const auto signature = bundlesignature::signData(key, kelmar::FileIO::readFile(zip));
    return kelmar::Base64::encode(signature);
}

} // namespace simulated::selfupdater
