import QtQuick
import Vellmoor.Shared

// The new item's picture control, kept in "inventory".
PictureControl {
    kind: PictureUpload.Inventory
    radius: 8
}
