// The typed part of a flow's state: the back-end that serves the device, the firmware offered to
// it, the stage of a firmware application and the flow's outcome. The model only holds these;
// the core creates and reads them. Same thread rules as tasks::line (GUI thread).
#pragma once

#include <QString>

#include <memory>
#include <optional>

// Held here by pointer or by value only; their headers belong to the areas that make them.
namespace sdk {
class prototype;
enum type : int;
}  // namespace sdk
namespace client {
struct update_resp;
}  // namespace client

namespace tasks {

// The outcome of a flow, shown as the task-line variable "result".
struct common_data {
    QString text;
    bool ok = false;
};

// Where the firmware application of one "flash" task stands: each stage is logged once.
enum class upgrade_stage : int { idle = 0, uploading = 1, upgrading = 2 };

struct line_state {
    // The line's back-end ("sdk_instance") and its kind ("sdk_in_use"); the kind reads as 0
    // while there is none. Dropping the last reference stops the back-end's queue thread.
    std::shared_ptr<sdk::prototype> backend;
    sdk::type backend_kind{};
    // The answer whose firmware list is the line's "new_version"; null until firmware is offered.
    std::shared_ptr<const client::update_resp> offer;
    std::optional<common_data> result;

    // The stage of the task with this uuid; any other task has not begun uploading.
    upgrade_stage stage_of(const QString& task) const { return task == stage_task_ ? stage_ : upgrade_stage::idle; }
    void set_stage(const QString& task, upgrade_stage stage)
    {
        stage_task_ = task;
        stage_ = stage;
    }

private:
    QString stage_task_;
    upgrade_stage stage_ = upgrade_stage::idle;
};

}  // namespace tasks
