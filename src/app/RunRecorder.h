#pragma once

class UpdateRun;

// Whoever keeps a record of update runs (the update history): the run tells
// it when it starts, when the instrument's settings are saved (the
// instrument is known from then on, should the updater die in the flash),
// and when it ends with its result. A recorder never changes the run and
// never stops it: whatever goes wrong in it stays in it.
class RunRecorder {
public:
    virtual ~RunRecorder() = default;
    virtual void RunStarted(const UpdateRun& run) = 0;
    virtual void SettingsSaved(const UpdateRun& run) = 0;
    virtual void RunEnded(const UpdateRun& run, int result) = 0;
};
