import QtQuick
import Vellmoor.Shared

// A picture from the backend's storage, loaded in the background at the size it is shown and
// cropped to fill its square (unless told otherwise); through the engine's disk cache, so it
// downloads once. The wait shows a placeholder; a failure, or any address outside the backend's
// storage, the broken picture: a member can write any text into their own row, and other
// members' screens show it.
Item {
    id: picture
    property string address
    property string placeholderIcon: "image"
    property int fillMode: Image.PreserveAspectCrop
    // The size the picture is decoded at: the size it is shown at, unless a holder whose own
    // size follows the picture's shape decodes it at the size of the box it must fit.
    property size decodeSize: Qt.size(width, height)
    // Rounded corners, or a circle; painted over in `cornerColor`, the colour behind the picture.
    property real radius: 0
    property bool circle: false
    property color cornerColor: Theme.background
    readonly property bool allowed: address.length > 0 && BackendPictures.isBackendPicture(address)
    readonly property int status: image.status
    readonly property bool failed: !allowed || image.status === Image.Error
    // The loaded picture's own shape, its width over its height; 0 until it has loaded.
    readonly property real pictureAspect: image.status === Image.Ready && image.implicitHeight > 0 ? image.implicitWidth / image.implicitHeight : 0

    implicitWidth: 150
    implicitHeight: 150

    Image {
        id: image
        objectName: "networkImage"
        anchors.fill: parent
        asynchronous: true
        fillMode: picture.fillMode
        // Whole pixels, the nearest to the size asked for.
        sourceSize.width: Math.round(picture.decodeSize.width)
        sourceSize.height: Math.round(picture.decodeSize.height)
        source: picture.allowed ? picture.address : ""
    }
    Rectangle {
        objectName: "networkImagePlaceholder"
        anchors.fill: parent
        visible: image.status !== Image.Ready
        color: Theme.placeholder
        AppIcon {
            anchors.centerIn: parent
            name: picture.failed ? "broken_image" : picture.placeholderIcon
            size: Math.max(16, Math.min(48, Math.min(picture.width, picture.height) / 2))
            color: Theme.placeholderIcon
        }
    }
    PictureCorners {
        anchors.fill: parent
        visible: radius > 0
        color: picture.cornerColor
        radius: picture.circle ? Math.min(picture.width, picture.height) / 2 : picture.radius
    }
}
