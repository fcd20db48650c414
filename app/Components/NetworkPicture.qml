import QtQuick
import Vellmoor

// A picture from the backend's storage, loaded in the background at the size it is shown.
// Any other address, a failed load and the wait all show a placeholder.
Item {
    id: picture
    property string address
    property int fillMode: Image.PreserveAspectCrop
    readonly property bool allowed: address.length > 0 && MyApp.isBackendPicture(address)
    readonly property int status: image.status

    Image {
        id: image
        objectName: "networkImage"
        anchors.fill: parent
        asynchronous: true
        cache: true
        fillMode: picture.fillMode
        sourceSize: Qt.size(picture.width * 2, picture.height * 2)
        source: picture.allowed ? picture.address : ""
    }
    Rectangle {
        anchors.fill: parent
        visible: image.status !== Image.Ready
        color: "#EEEEEE"
        radius: Math.min(width, height) > 100 ? 0 : 4
        AppIcon {
            anchors.centerIn: parent
            name: image.status === Image.Error || !picture.allowed ? "broken_image" : "image"
            size: Math.max(16, Math.min(48, Math.min(picture.width, picture.height) / 2))
            color: "#9E9E9E"
        }
    }
}
