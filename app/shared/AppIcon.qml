import QtQuick
import Vellmoor.Shared

// One of the app's own single-colour icons, drawn in `color`.
Image {
    id: icon
    required property string name
    property color color: Theme.text
    property int size: 24
    width: size
    height: size
    sourceSize.width: size * 2
    sourceSize.height: size * 2
    source: IconSource.url(name, color)
    fillMode: Image.PreserveAspectFit
}
