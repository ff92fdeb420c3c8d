#include "files/track.h"

#include <map>
#include <memory>
#include <vector>

#include "files/dat.h"
#include "files/o3d.h"
#include "files/text.h"
#include "surface/trk.h"

namespace lapsmith {

namespace {

// The name must end in a four-character extension; both callers have matched ".trk" first, so
// "oval.trk" gives "oval".
std::string without_extension(const std::string& name) {
    return name.substr(0, name.size() - 4);
}

// A loose file is read whole, so its header judges its size first: a huge (or sparse) file would
// otherwise fill memory before the parser could refuse it. A head that is no TRK header is all the
// parser needs of the .trk: it refuses the head alone with the message it gives for the whole file.
Bytes read_trk_file(const std::filesystem::path& file) {
    FileHead head = read_file_head(file, kTrkHeaderSize);
    const std::int64_t extent = trk_extent(head.bytes);
    if (extent < 0) return std::move(head.bytes);
    if (head.size > extent)
        throw Error(format_message("TRK larger than its header allows (%lld bytes, at most %lld)",
                                   static_cast<long long>(head.size), static_cast<long long>(extent)));
    return read_whole_file(file);
}

// A model larger than its header declares, or declaring more than a model may hold, is refused
// unread; so is a huge file whose head is no plain header, by that head and the file's size alone. A
// small model that is no plain 3DO, or is shorter than declared, is read for the parser to judge.
Bytes read_model_file(const std::filesystem::path& file) {
    const FileHead head = read_file_head(file, 20);
    const std::int64_t declared = declared_3do_size(head.bytes);
    if (declared > kLargest3doSize)
        throw Error(format_message("3DO header declares %lld bytes, more than the %lld allowed",
                                   static_cast<long long>(declared),
                                   static_cast<long long>(kLargest3doSize)));
    if (declared >= 0 ? head.size > declared : head.size > kLargest3doSize)
        check_3do_header(head.bytes, head.size);
    return read_whole_file(file);
}

// The loose files of a track folder: its one .trk and the .3do of the same name.
struct FolderFiles {
    std::string name;  // lower-case base name of the .trk
    std::filesystem::path trk;
    std::filesystem::path model;
};

FolderFiles locate_folder_files(const std::filesystem::path& folder) {
    // Lower-case name -> name as found; a later spelling of the same lower-case name replaces the first.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string found = narrow(entry.path().filename());
        files[lower_ascii(found)] = found;
    }

    const std::string* trk_name = nullptr;
    std::string key;
    int trk_count = 0;
    for (const auto& [lower, found] : files) {
        if (!lower.ends_with(".trk")) continue;
        ++trk_count;
        trk_name = &found;
        key = lower;
    }
    if (trk_count != 1) throw Error("need exactly one .trk in " + narrow(folder));

    FolderFiles located;
    located.name = without_extension(key);
    const auto model = files.find(located.name + ".3do");
    if (model == files.end()) throw Error("no " + located.name + ".3do in " + narrow(folder));
    located.trk = folder / path_from_narrow(*trk_name);
    located.model = folder / path_from_narrow(model->second);
    return located;
}

Track load_folder(const std::filesystem::path& folder, const std::filesystem::path& model_source) {
    const FolderFiles located = locate_folder_files(folder);
    Track track;
    track.name = located.name;
    track.trk_bytes = read_trk_file(located.trk);
    track.model_path = located.model;
    track.replaced_path = track.model_path;
    track.model_bytes = read_model_file(model_source.empty() ? track.model_path : model_source);
    track.write_3do = [model_path = track.model_path](const Bytes& bytes) {
        write_whole_file(model_path, bytes);
    };
    track.replaced_content = [](const Bytes& bytes) { return bytes; };
    return track;
}

Track load_archive(const std::filesystem::path& archive, const std::filesystem::path& source) {
    auto entries = std::make_shared<std::vector<DatEntry>>(
        read_dat_directory(read_whole_file(source.empty() ? archive : source)));

    std::vector<std::size_t> trk_indices;
    for (std::size_t i = 0; i < entries->size(); ++i)
        if (dat_entry_name((*entries)[i]).ends_with(".trk")) trk_indices.push_back(i);
    if (trk_indices.size() != 1) throw Error("need exactly one .trk in " + narrow(archive));

    const DatEntry& trk_entry = (*entries)[trk_indices.front()];
    Track track;
    track.name = without_extension(dat_entry_name(trk_entry));
    const std::string model_name = track.name + ".3do";
    std::size_t model = entries->size();
    for (std::size_t i = 0; i < entries->size() && model == entries->size(); ++i)
        if (dat_entry_name((*entries)[i]) == model_name) model = i;
    if (model == entries->size()) throw Error("no " + model_name + " in " + narrow(archive));

    track.replaced_path = archive;
    track.trk_bytes = trk_entry.data;
    track.model_bytes = (*entries)[model].data;
    track.replaced_content = [entries, index = static_cast<std::uint32_t>(model)](const Bytes& bytes) {
        Bytes& data = (*entries)[index].data;
        if (&data != &bytes) data = bytes;
        return build_dat(*entries);
    };
    track.write_3do = [content = track.replaced_content, path = archive](const Bytes& bytes) {
        write_whole_file(path, content(bytes));
    };
    return track;
}

}  // namespace

std::filesystem::path replaced_file(const std::filesystem::path& path) {
    if (std::filesystem::is_directory(std::filesystem::status(path))) return locate_folder_files(path).model;
    return path;
}

Track load_track(const std::filesystem::path& path) {
    return load_track(path, {});
}

Track load_track(const std::filesystem::path& path, const std::filesystem::path& model_source) {
    // Anything but a directory, even a missing path, is handled as an archive.
    if (std::filesystem::is_directory(std::filesystem::status(path))) return load_folder(path, model_source);
    return load_archive(path, model_source);
}

}  // namespace lapsmith
