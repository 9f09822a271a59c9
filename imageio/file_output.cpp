// The transaction: every output planned under its directories' locks, written to
// temporaries, checked again, renamed into place; on any failure, signal or exception,
// everything taken back.
#include <edgeview/imageio/file_output.h>

#include <cerrno>
#include <optional>

#include <edgeview/imageio/file_output_steps.h>

namespace edgeview {
namespace {

using namespace imageio;

// One call's state: the journal, the directories and the signal handlers. Unless finished,
// it takes back everything on the way out, also when an exception passes.
class Run {
  public:
    Run(std::size_t outputs, bool guardSignals) {
        journal_.entries.resize(outputs);
        if (guardSignals) guard_.emplace(journal_);
    }
    ~Run() {
        if (!finished_) takeBack();
    }

    Journal& journal() { return journal_; }
    Directories& directories() { return directories_; }

    // Puts back what was renamed and removes what this call made; error says what could not
    // be done and which files are left where.
    bool abandon(const std::vector<Plan>& plans, std::string& error) {
        takeBack();
        for (const Plan& plan : plans) {
            const JournalEntry& entry = *plan.entry;
            if (entry.undoError == 0) continue;
            const std::string& path = plan.output->path;
            if (entry.replacing)
                error += "; " + path + " could not be put back (" + reason(entry.undoError) +
                         "), the old file is kept as " + pathIn(plan.directory, entry.backup);
            else
                error += "; " + path + " could not be removed again: " + reason(entry.undoError);
        }
        // Files a directory refuses to remove (append-only, say), named with it.
        std::vector<int> reported;
        for (const Plan& plan : plans) {
            if (plan.directory < 0 ||
                std::find(reported.begin(), reported.end(), plan.directory) != reported.end())
                continue;
            reported.push_back(plan.directory);
            std::string names;
            int code = 0;
            for (const Plan& other : plans) {
                if (other.directory != plan.directory) continue;
                const JournalEntry& entry = *other.entry;
                for (const auto& [left, failure] :
                     {std::pair{entry.temporary, entry.temporaryError},
                      std::pair{entry.backup, entry.backupError}}) {
                    if (failure == 0 || left[0] == '\0') continue;
                    names += (names.empty() ? "" : ", ") + std::string(left);
                    code = failure;
                }
            }
            if (!names.empty())
                error += "; " + directories_[plan.directory].path +
                         " refuses to remove this run's files (" + reason(code) +
                         "), left there: " + names;
        }
        return false;
    }

    // Every rename done: the old files go, the renames are flushed to disk.
    void commit(const std::vector<Plan>& plans) {
        {
            SignalBlock block;
            journal_.committed = true;
            rollBack(journal_);
        }
        finished_ = true;
        std::vector<int> flushed;
        for (const Plan& plan : plans) {
            if (!renamedInto(plan) ||
                std::find(flushed.begin(), flushed.end(), plan.directory) != flushed.end())
                continue;
            flushed.push_back(plan.directory);
            const Directory& directory = directories_[plan.directory];
            // Best effort: some file systems refuse it, the renames are done either way.
            if (directory.readable) fsync(directory.fd);
        }
    }

  private:
    void takeBack() {
        finished_ = true;
        SignalBlock block;
        rollBack(journal_);
        removeMadeDirectories(journal_);
    }

    std::string pathIn(int directory, const char* name) {
        const std::string& path = directories_[directory].path;
        return (path == "/" ? "/" : path + "/") + name;
    }

    // Declared in this order so that the handlers go first, the directories last.
    Journal journal_;
    Directories directories_;
    std::optional<JournalGuard> guard_;
    bool finished_ = false;
};

bool writeAllOrNothing(const std::vector<FileOutput>& outputs, std::vector<Plan>& plans, Run& run,
                       std::string& error) {
    Directories& directories = run.directories();
    // Planned once to find the directories, then again under their locks: a run that
    // finished meanwhile has left its whole set, which this one then replaces.
    for (int attempt = 0;; ++attempt) {
        if (!planAll(outputs, plans, directories, error)) return false;
        std::vector<int> used;
        bool allLocked = true;
        for (const Plan& plan : plans) {
            if (!renamedInto(plan)) continue;
            used.push_back(plan.directory);
            allLocked = allLocked && directories[plan.directory].locked;
        }
        if (allLocked) break;
        if (attempt == 3)
            return fail(error, "the output directories changed while the outputs were written");
        directories.unlockAll();
        directories.lock(used);
    }
    for (std::size_t i = 0; i < plans.size(); ++i) {
        Plan& plan = plans[i];
        plan.entry = &run.journal().entries[i];
        if (!renamedInto(plan)) continue;
        SignalBlock block;
        plan.entry->directory = directories[plan.directory].fd;
        plan.entry->replacing = plan.kind == Kind::Replace;
        if (!copyName(plan.entry->target, plan.name))
            return fail(error, plan.output->path + ": " + reason(ENAMETOOLONG));
    }
    {
        struct CloseLeft {
            std::vector<Plan>& plans;
            ~CloseLeft() { closeTemporaries(plans); }
        } closeLeft{plans};
        for (Plan& plan : plans)
            if (renamedInto(plan) && !createTemporary(plan, directories, error)) return false;
        if (!fillTemporaries(plans, newFileMode(), error)) return false;
        for (Plan& plan : plans)
            if (!flushTemporary(plan, error)) return false;
    }
    for (Plan& plan : plans)
        if (plan.kind == Kind::Replace && !prepareBackup(plan, directories, error)) return false;
    // What is written directly cannot be taken back: only once every file is complete and
    // every path still as planned. Opening a FIFO waits for its reader, so the paths are
    // checked once more after it.
    for (const Plan& plan : plans)
        if (!recheck(plan, directories, error)) return false;
    for (Plan& plan : plans)
        if ((plan.kind == Kind::Direct || plan.kind == Kind::Stdout) && !writeDirect(plan, error))
            return false;
    for (const Plan& plan : plans)
        if (!recheck(plan, directories, error)) return false;
    for (Plan& plan : plans)
        if (renamedInto(plan) && !renameIntoPlace(plan, directories, error)) return false;
    return true;
}

}  // namespace

bool writeFiles(const std::vector<FileOutput>& outputs, std::string& error,
                const WriteOptions& options, int* errorNumber) {
    Run run(outputs.size(), options.guardSignals);
    std::vector<Plan> plans(outputs.size());
    for (std::size_t i = 0; i < plans.size(); ++i)
        plans[i].entry = &run.journal().entries[i];
    errno = 0;
    if ((!options.createDirectory.empty() &&
         !makeDirectories(options.createDirectory, run.journal(), error)) ||
        !writeAllOrNothing(outputs, plans, run, error)) {
        // Taken before the clearing up, whose calls set errno of their own.
        if (errorNumber != nullptr) *errorNumber = errno;
        return run.abandon(plans, error);
    }
    run.commit(plans);
    if (errorNumber != nullptr) *errorNumber = 0;
    return true;
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error,
               int* errorNumber) {
    std::vector<FileOutput> outputs(1);
    outputs[0].path = path;
    outputs[0].bytes = bytes;
    return writeFiles(outputs, error, {}, errorNumber);
}

}  // namespace edgeview
