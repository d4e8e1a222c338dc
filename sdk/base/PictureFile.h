// The completeness check of a downloaded JPEG picture, for whoever downloads or stores pictures
// (the HTTP talker's retry of a cut picture, the media files). No state; any thread.
#pragma once

namespace FILE_LIB {

// Whether a downloaded JPEG picture is complete: 0 it starts FF D8 and an FF D9 follows in its
// last 1024 bytes, -1 no path, -2 not a complete JPEG, -3 not a ".jpg"/".jpeg" name or unreadable.
int CheckPictureFile(const char* path);

}  // namespace FILE_LIB
