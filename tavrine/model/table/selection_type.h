// How a selection request sets the devices' tick boxes (not the table's cell selection).
#pragma once

namespace model_structures {

enum class selection_type : int { all = 0, inverted = 1, none = 2 };

}  // namespace model_structures
