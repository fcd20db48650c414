import QtQuick
import Vellmoor

// The new item's picture control, kept in "inventory".
PictureControl {
    kind: PictureUpload.Inventory
    radius: 8
}
