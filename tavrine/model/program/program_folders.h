// Where the tool keeps its files. Portable, everything lives in the program folder; installed
// (the program under /usr or /opt), settings, data and cache go to the per-user standard
// locations. main finds the program folder once (program::find_folder) and hands it down as a
// program_folders value; nothing else looks for it. A value: any thread.
#pragma once

#include <QStandardPaths>
#include <QString>
#include <QStringList>

extern const QString settings_file_name;  // "tq.config"
extern const QString cache_file_name;  // "cache.tqpack"
extern const QString pack_file_pattern;  // "*.tqpack"
extern const QString plugins_folder_name;  // "plugins"

namespace program {
// The folder of the running executable, from /proc/self/exe, also when its file was replaced or
// removed since the start (an installer at work; the kernel then adds " (deleted)" to the
// name); Qt's answer only where /proc cannot tell; empty when neither knows, and then the
// program must not start, as every file of it would land in whatever folder it was started in.
// Looked up afresh on each call: main asks once and hands the answer down.
QString find_folder();
// False for /usr, /opt and everything below them (case-sensitive), true otherwise.
bool is_portable_folder(const QString& program_folder);
}  // namespace program

class program_folders {
public:
    // The program in folder, portable unless the folder lies under /usr or /opt.
    explicit program_folders(const QString& folder);
    // The program in folder, portable or installed as given.
    program_folders(const QString& folder, bool portable);

    const QString& folder() const { return folder_; }
    // The program keeps its files beside itself rather than in the user's folders.
    bool portable() const { return portable_; }

    QString data_file_path(const QString& name) const;
    // Creates the folder of the result before returning it; empty when Qt knows no cache folder.
    QString cache_file_path(const QString& name) const;
    // The same installed or not.
    QString plugins_dir() const;
    // Installed: the first existing file of that name in the data folders, else the name in the
    // first data folder (existing or not); empty when Qt knows no data folder. For files the
    // tool only reads.
    QString config_file_path(const QString& name) const;
    // The settings file the tool writes: installed, the user's own in the writable data folder
    // (created), never a site-wide one; empty when Qt knows no writable data folder.
    QString settings_file_path(const QString& name) const;
    // Installed: the first entry of that name in the data folders other than the user's own (the
    // site-wide defaults, in the order XDG_DATA_DIRS gives), a folder or a link that leads nowhere
    // included; empty when portable or none.
    QString site_settings_file_path(const QString& name) const;
    // Installed: a bare name or a name under "../" refers to the program folder; any other path
    // is taken as it is.
    QString script_file_path(const QString& path) const;
    // Absolute paths of the pack files, folder by folder: the data folders (installed only), the
    // program folder, then the cache folder (installed and not exclude_cache). With exclude_cache
    // "cache.tqpack" is left out. A folder listed twice is searched twice.
    QStringList list_pack_files(bool exclude_cache) const;
    // The path relative to the program folder when that form climbs at most max_up levels
    // ("../"); the path unchanged otherwise.
    QString relative_to_app_dir(const QString& path, int max_up) const;
    // The reverse: a relative path taken in the program folder; an absolute path, a resource path
    // (":/...") and the empty text stay as they are.
    QString app_dir_file_path(const QString& path) const;

private:
    QString folder_;
    bool portable_;
};

// The name in the location's writable folder, which is created; empty when Qt has none.
QString writable_file_path(const QString& name, QStandardPaths::StandardLocation location);
bool make_path(const QString& folder);
// Makes the folder and the folders above it that are missing; empty when it stands then, else why
// not, naming the first folder that could not be made ("the folder /home/u/.cache cannot be made:
// Permission denied"), translated. Where a file is missing because its folder is, this is its
// cause, where the file's own open only says "No such file or directory".
QString folder_problem(const QString& folder);
