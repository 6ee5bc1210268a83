/*
 * Manages the saved-versions folder. save() writes each layout through QSaveFile under a unique
 * name and records the run's saving order. list() scans the folder, reuses what known_ remembers
 * for files whose modification time and size are unchanged, and reads only the rest with a
 * streaming seed reader. loadCache() fills known_ from an earlier run's JSON file, and saveCache()
 * writes it back once files were learned. A helper copies older versions in without overwriting.
 */
#include "editor/version_store.h"

#include "generator/layout_document.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace arena {

namespace fs = std::filesystem;

namespace {

const QString kMissingSeed = QStringLiteral("—");

bool hasJsonExtension(std::string_view name) {
    // Requires a name longer than the extension, so a bare ".json" is not taken as a version.
    return name.size() > 5 && name.substr(name.size() - 5) == ".json";
}

// Reads a regular file of at most kMaxLayoutBytes; a FIFO, device or oversized file reads as nothing,
// so a hostile folder can neither block nor exhaust the editor.
std::optional<std::string> readSmallFile(const std::string& path) {
    // O_NONBLOCK keeps open() from waiting on a FIFO with no writer; the fstat check below then
    // rejects anything that is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<std::string> text;
    // The size comes from fstat on the same descriptor, so the buffer is sized once; a file that
    // grew after fstat is read only up to that size.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::uint64_t(st.st_size) <= kMaxLayoutBytes) {
        std::string data(std::size_t(st.st_size), '\0');
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
            if (n <= 0)
                break;
            done += std::size_t(n);
        }
        data.resize(done); // a file that shrank meanwhile is simply shorter
        text = std::move(data);
    }
    ::close(fd);
    return text;
}

// Walks the JSON text without building it, noting whether the top level is an object and the
// last top-level "seed" scalar (the one a parsed document keeps).
class SeedReader : public nlohmann::json::json_sax_t {
public:
    // Set when the outermost value is an object; versionSeedText rejects text where it stays
    // false.
    bool object = false;
    // Holds the last top-level seed's text; a later null, boolean, binary, array or object seed
    // resets it to empty, which versionSeedText shows as the missing-seed mark.
    std::optional<QString> seed;

    // Values are only turned into text when they are the seed.
    bool null() override {
        return scalar([] { return std::optional<QString>(); });
    }
    bool boolean(bool) override {
        return scalar([] { return std::optional<QString>(); });
    }
    bool number_integer(number_integer_t value) override {
        return scalar([value] { return std::optional(QString::number(value)); });
    }
    bool number_unsigned(number_unsigned_t value) override {
        return scalar([value] { return std::optional(QString::number(value)); });
    }
    bool number_float(number_float_t value, const string_t&) override {
        return scalar(
            [value] { return std::optional(QString::fromStdString(nlohmann::json(value).dump())); });
    }
    bool string(string_t& value) override {
        return scalar([&value] { return std::optional(QString::fromStdString(value)); });
    }
    bool binary(binary_t&) override {
        return scalar([] { return std::optional<QString>(); });
    }
    bool start_object(std::size_t) override {
        if (depth_ == 0)
            object = true;
        return open();
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        // Only keys directly inside the outer object (depth 1) can mark the next value as the
        // seed. Example: {"a":{"seed":1},"seed":7} yields "7", because the inner key sits at depth
        // 2.
        seedNext_ = depth_ == 1 && name == "seed";
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        // Returning false stops at the first error, so sax_parse returns false and the text counts
        // as no layout.
        return false;
    }

private:
    template <typename Text>
    bool scalar(Text text) {
        if (seedNext_)
            seed = text();
        seedNext_ = false;
        return true;
    }
    bool open() {
        // An array or object as the seed shows as no seed.
        if (seedNext_)
            seed.reset();
        seedNext_ = false;
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
    bool seedNext_ = false;
};

QString formattedTime(std::int64_t modifiedNs) {
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(modifiedNs / 1000000, Qt::LocalTime);
    return QLocale::system().toString(when, QStringLiteral("MMM d, HH:mm:ss"));
}

// Only a seed held as an unsigned JSON number names the file; any other seed, or none, gives
// "layout".
QString fileSeedText(const nlohmann::json& layout) {
    const auto seed = layout.find("seed");
    if (seed != layout.end() && seed->is_number_unsigned())
        return QString::number(seed->get<std::uint64_t>());
    return QStringLiteral("layout");
}

} // namespace

std::optional<QString> versionSeedText(std::string_view text) {
    SeedReader reader;
    // Text that fails to parse or whose top level is not an object gives an empty optional; an
    // object without a usable seed gives the missing-seed mark.
    if (!nlohmann::json::sax_parse(text, &reader) || !reader.object)
        return std::nullopt;
    return reader.seed.value_or(kMissingSeed);
}

VersionStore::VersionStore(QString dir)
    : dir_(std::move(dir)) {}

VersionStore::Saved VersionStore::save(const nlohmann::json& layout) {
    // The folder may have been removed while the editor ran.
    QDir().mkpath(dir_);
    const QString name = fileSeedText(layout) + QLatin1Char('-') +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                         QStringLiteral(".json");
    std::string text;
    // dump throws on strings that are not valid UTF-8; that is caught here and returned as the
    // error before any file is created.
    try {
        text = layout.dump(4) + '\n'; // std::map keeps the keys sorted
    } catch (const std::exception& failure) {
        return {{}, QString::fromUtf8(failure.what())};
    }
    const QString path = QDir(dir_).filePath(name);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {{}, file.errorString()};
    // On a short write cancelWriting discards the pending file, so the folder keeps no partial
    // version; the error text is captured before cancelling.
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        const QString failure = file.errorString();
        file.cancelWriting();
        return {{}, failure};
    }
    if (!file.commit())
        return {{}, file.errorString()};
    // Recorded only after commit succeeds; list() copies this number into the file's entry to
    // break ties between equal modification times.
    savedOrder_[name.toStdString()] = ++saves_;
    return {path, {}};
}

std::vector<VersionEntry> VersionStore::list() {
    const QByteArray folder = QFile::encodeName(dir_);
    // Each listing gets a new number; files found stamp it into seen, and entries still holding an
    // older number are erased after the scan.
    const std::uint64_t listing = ++listings_;
    std::vector<const Known*> rows;
    // rows points into known_. unordered_map keeps element addresses across the inserts made
    // during the scan, and the erase afterwards removes only entries this listing did not see,
    // none of which are in rows.
    rows.reserve(known_.size() + 1);

    // readdir and fstatat on the folder's descriptor: a listing of thousands of known files
    // costs one stat each and no parsing.
    if (DIR* directory = ::opendir(folder.constData())) {
        const int fd = ::dirfd(directory);
        while (const dirent* item = ::readdir(directory)) {
            const std::string_view name(item->d_name);
            if (!hasJsonExtension(name))
                continue;
            struct stat st {};
            if (::fstatat(fd, item->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
                continue;
            // Seconds and nanoseconds are joined into one count, e.g. 2 s and 5 ns give
            // 2000000005.
            const std::int64_t modifiedNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            const auto size = std::uint64_t(st.st_size);
            auto known = known_.find(name);
            const bool fresh = known == known_.end();
            if (fresh) {
                known = known_.emplace(std::string(name), Known{}).first;
                known->second.entry.path = dir_ + QLatin1Char('/') + QFile::decodeName(item->d_name);
            }
            Known& file = known->second;
            // A file is read again only when it is new or its time or size changed; its old label
            // is cleared so it is rebuilt with the new time.
            if (fresh || file.modifiedNs != modifiedNs || file.size != size) {
                file.modifiedNs = modifiedNs;
                file.size = size;
                // listed starts false, so an unreadable, oversized or non-object file is left out
                // of the rows but stays in known_, which keeps it from being read again until it
                // changes.
                file.listed = false;
                file.entry.label.clear();
                if (const auto text = readSmallFile(folder.toStdString() + '/' + item->d_name))
                    if (auto seed = versionSeedText(*text)) {
                        file.listed = true;
                        file.seed = std::move(*seed);
                    }
                ++learned_;
                // Only files saved by this store in this run have an order; the rest keep saved at
                // 0 and sort after same-time saves.
                if (const auto order = savedOrder_.find(known->first); order != savedOrder_.end())
                    file.saved = order->second;
            }
            file.seen = listing;
            if (file.listed) {
                if (file.entry.label.isEmpty())
                    file.entry.label = file.seed + QStringLiteral("  ·  ") + formattedTime(file.modifiedNs);
                rows.push_back(&file);
            }
        }
        ::closedir(directory);
    }
    // Entries for files deleted or renamed since the last listing are dropped, and with them their
    // cache lines.
    std::erase_if(known_, [listing](const auto& item) { return item.second.seen != listing; });
    // A first listing of a large folder is worth keeping at once, not only at the end of the run.
    if (learned_ >= 256)
        saveCache();

    // Newest first; files saved in this run within one clock tick keep their saving order.
    std::sort(rows.begin(), rows.end(), [](const Known* a, const Known* b) {
        // Ties in time go to the later save in this run, then to path order, so the result does
        // not depend on directory order.
        if (a->modifiedNs != b->modifiedNs)
            return a->modifiedNs > b->modifiedNs;
        if (a->saved != b->saved)
            return a->saved > b->saved;
        return a->entry.path < b->entry.path;
    });
    std::vector<VersionEntry> entries;
    entries.reserve(rows.size());
    for (const Known* row : rows)
        entries.push_back(row->entry);
    return entries;
}

void VersionStore::loadCache(const QString& cacheFile) {
    cacheFile_ = cacheFile;
    // The cache is read with the same size cap and file-type check as layouts; a missing or
    // unreadable file leaves known_ as it was.
    const auto text = readSmallFile(QFile::encodeName(cacheFile).toStdString());
    if (!text)
        return;
    // Parsed without exceptions: bad JSON becomes a discarded value, which fails the is_object
    // checks below and returns early.
    const nlohmann::json cache = nlohmann::json::parse(*text, nullptr, false);
    const auto dir = cache.is_object() ? cache.find("dir") : cache.end();
    const auto files = cache.is_object() ? cache.find("files") : cache.end();
    // A cache written for another folder is ignored as a whole, so its paths are never listed.
    if (dir == cache.end() || !dir->is_string() || dir->get<std::string>() != dir_.toStdString() ||
        files == cache.end() || !files->is_object())
        return;
    for (const auto& [name, file] : files->items()) {
        // [modification time in ns, size, seed text or null when the file is no layout]
        if (!file.is_array() || file.size() != 3 || !file[0].is_number_integer() ||
            !file[1].is_number_unsigned() || !(file[2].is_string() || file[2].is_null()) ||
            name.find('/') != std::string::npos)
            continue;
        Known known;
        known.modifiedNs = file[0].get<std::int64_t>();
        known.size = file[1].get<std::uint64_t>();
        known.listed = file[2].is_string();
        if (known.listed)
            known.seed = QString::fromStdString(file[2].get<std::string>());
        known.entry.path = dir_ + QLatin1Char('/') + QFile::decodeName(name.c_str());
        known_.insert_or_assign(name, std::move(known));
    }
}

void VersionStore::saveCache() {
    // Nothing is written until a listing has read at least one file since the last successful
    // write, so an unchanged run leaves the cache file alone.
    if (cacheFile_.isEmpty() || learned_ == 0)
        return;
    nlohmann::json files = nlohmann::json::object();
    for (const auto& [name, known] : known_)
        files[name] = {known.modifiedNs, known.size,
                       known.listed ? nlohmann::json(known.seed.toStdString()) : nlohmann::json()};
    const nlohmann::json cache = {{"dir", dir_.toStdString()}, {"files", std::move(files)}};
    // Names that are not UTF-8 are written replaced: they miss the cache and are parsed again.
    const std::string text = cache.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    QDir().mkpath(QFileInfo(cacheFile_).absolutePath());
    QSaveFile file(cacheFile_);
    // learned_ is reset only after a full write and commit, so a failed write is tried again on
    // the next call.
    if (file.open(QIODevice::WriteOnly) &&
        file.write(text.data(), qint64(text.size())) == qint64(text.size()) && file.commit())
        learned_ = 0;
}

QString versionTitle(const QString& label, std::size_t number) {
    return label + QStringLiteral("  ·  ") + QString::number(number);
}

QString defaultHistoryDir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Orvex Ruvir/history");
}

QString defaultVersionsCacheFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Orvex Ruvir/versions-list.json");
}

void copyLegacyVersions(const QString& legacyDir, const QString& historyDir) {
    const fs::path from(QFile::encodeName(legacyDir).toStdString());
    const fs::path to(QFile::encodeName(historyDir).toStdString());
    std::error_code error;
    // The iterator's error_code ends the loop on an unreadable folder or a failed step instead of
    // throwing; a missing legacy folder copies nothing.
    for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
        const fs::path name = it->path().filename();
        if (!hasJsonExtension(name.string()))
            continue;
        std::error_code ignored;
        // symlink_status looks at the name itself, so an existing symlink, even a dangling one,
        // also counts as taken.
        if (fs::exists(fs::symlink_status(to / name, ignored)))
            continue;
        // copy_file refuses anything but a regular source, so a FIFO cannot block start-up.
        if (!fs::copy_file(it->path(), to / name, fs::copy_options::none, ignored))
            continue;
        // The list orders and titles versions by modification time: the copy keeps the
        // original's, not the time of this start.
        const auto modified = fs::last_write_time(it->path(), ignored);
        // The time is copied only when reading it succeeded; otherwise the copy keeps the time it
        // was made.
        if (!ignored)
            fs::last_write_time(to / name, modified, ignored);
    }
}

} // namespace arena
