import QtQuick
import Vellmoor.Shared

// The profile page's picture control: the member's avatar, in a circle, kept in "avatars".
PictureControl {
    kind: PictureUpload.Avatar
    circle: true
}
