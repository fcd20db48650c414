import QtQuick
import Vellmoor.Shared

// The new announcement's picture control, kept in "posts".
PictureControl {
    kind: PictureUpload.Post
    radius: 8
}
