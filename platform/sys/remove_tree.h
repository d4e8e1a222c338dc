// Removes a folder tree without ever following a symbolic link: links are removed, not entered
// (also the last item of the path, whatever separators or "." follow it), and every step works
// relative to an open folder, so a folder swapped for a link meanwhile is not followed either.
// Any depth: the walk is a loop over open folders, not a recursion.
#pragma once

namespace sys {

// 0 when the path is gone afterwards (also when it never existed), -1 when something stayed.
int remove_tree(const char* path);

}  // namespace sys
