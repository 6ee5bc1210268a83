#include "editor/version_store.h"

#include "generator/layout_document.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>
#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace arena {

namespace fs = std::filesystem;

namespace {

const QString kMissingSeed = QStringLiteral("—");

bool hasJsonExtension(std::string_view name) {
    return name.size() > 5 && name.substr(name.size() - 5) == ".json";
}

// Reads a regular file of at most kMaxLayoutBytes; a FIFO, device or oversized file reads as nothing,
// so a hostile folder can neither block nor exhaust the editor.
std::optional<std::string> readSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<std::string> text;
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
    bool object = false;
    std::optional<QString> seed;

    bool null() override { return scalar(std::nullopt); }
    bool boolean(bool) override { return scalar(std::nullopt); }
    bool number_integer(number_integer_t value) override { return scalar(QString::number(value)); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(QString::number(value)); }
    bool number_float(number_float_t value, const string_t&) override {
        return scalar(QString::fromStdString(nlohmann::json(value).dump()));
    }
    bool string(string_t& value) override { return scalar(QString::fromStdString(value)); }
    bool binary(binary_t&) override { return scalar(std::nullopt); }
    bool start_object(std::size_t) override {
        if (depth_ == 0)
            object = true;
        return open();
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        seedNext_ = depth_ == 1 && name == "seed";
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    bool scalar(std::optional<QString> text) {
        if (seedNext_)
            seed = std::move(text);
        seedNext_ = false;
        return true;
    }
    bool open() {
        scalar(std::nullopt);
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

QString fileSeedText(const nlohmann::json& layout) {
    const auto seed = layout.find("seed");
    if (seed != layout.end() && seed->is_number_unsigned())
        return QString::number(seed->get<std::uint64_t>());
    return QStringLiteral("layout");
}

} // namespace

std::optional<QString> versionSeedText(std::string_view text) {
    SeedReader reader;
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
    try {
        text = layout.dump(4) + '\n'; // std::map keeps the keys sorted
    } catch (const std::exception& failure) {
        return {{}, QString::fromUtf8(failure.what())};
    }
    const QString path = QDir(dir_).filePath(name);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {{}, file.errorString()};
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        const QString failure = file.errorString();
        file.cancelWriting();
        return {{}, failure};
    }
    if (!file.commit())
        return {{}, file.errorString()};
    savedOrder_[name.toStdString()] = ++saves_;
    return {path, {}};
}

std::vector<VersionEntry> VersionStore::list() {
    const std::string folder = QFile::encodeName(dir_).toStdString();
    std::unordered_map<std::string, Known> seen;
    seen.reserve(known_.size() + 16);

    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (!hasJsonExtension(name))
            continue;
        const std::string path = it->path().string();
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        Known file;
        file.modifiedNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        file.size = std::uint64_t(st.st_size);
        const auto old = known_.find(name);
        if (old != known_.end() && old->second.modifiedNs == file.modifiedNs &&
            old->second.size == file.size) {
            file = old->second;
        } else if (const auto text = readSmallFile(path)) {
            if (const auto seed = versionSeedText(*text)) {
                file.listed = true;
                file.seedAndDate = *seed + QStringLiteral("  ·  ") + formattedTime(file.modifiedNs);
            }
        }
        if (const auto order = savedOrder_.find(name); order != savedOrder_.end())
            file.saved = order->second;
        seen.emplace(std::move(name), std::move(file));
    }
    known_ = std::move(seen);

    std::vector<const std::pair<const std::string, Known>*> rows;
    rows.reserve(known_.size());
    for (const auto& row : known_)
        if (row.second.listed)
            rows.push_back(&row);
    // Newest first; files saved in this run within one clock tick keep their saving order.
    std::sort(rows.begin(), rows.end(), [](const auto* a, const auto* b) {
        if (a->second.modifiedNs != b->second.modifiedNs)
            return a->second.modifiedNs > b->second.modifiedNs;
        if (a->second.saved != b->second.saved)
            return a->second.saved > b->second.saved;
        return a->first < b->first;
    });

    std::vector<VersionEntry> entries;
    entries.reserve(rows.size());
    const QDir base(dir_);
    for (const auto* row : rows)
        entries.push_back(
            {row->second.seedAndDate + QStringLiteral("  ·  ") + QString::number(entries.size() + 1),
             base.filePath(QFile::decodeName(row->first.c_str()))});
    return entries;
}

QString defaultHistoryDir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Orvex Ruvir/history");
}

void copyLegacyVersions(const QString& legacyDir, const QString& historyDir) {
    const fs::path from(QFile::encodeName(legacyDir).toStdString());
    const fs::path to(QFile::encodeName(historyDir).toStdString());
    std::error_code error;
    for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
        const fs::path name = it->path().filename();
        if (!hasJsonExtension(name.string()))
            continue;
        std::error_code ignored;
        if (fs::exists(fs::symlink_status(to / name, ignored)))
            continue;
        // copy_file refuses anything but a regular source, so a FIFO cannot block start-up.
        fs::copy_file(it->path(), to / name, fs::copy_options::none, ignored);
    }
}

} // namespace arena
