import QtQuick
import Vellmoor.Shared
import Vellmoor.Announcements
import QtQuick.Controls

// One announcement card: author, day, caption, and the picture between two lines when the post has
// one. Its height follows the caption's length and the width it is given.
Item {
    id: card
    required property string fname
    required property string shownDate
    required property string caption
    required property string imageUrl
    readonly property bool hasPicture: imageUrl.length > 0

    implicitHeight: column.implicitHeight

    // A dark gradient from the top left corner to the bottom right one: a vertical and a
    // horizontal gradient laid over each other at half strength add up to the diagonal one.
    Rectangle {
        anchors.fill: parent
        radius: 12
        gradient: Gradient {
            GradientStop {
                position: 0
                color: Theme.postCardFrom
            }
            GradientStop {
                position: 1
                color: Theme.postCardTo
            }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: 12
        opacity: 0.5
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop {
                position: 0
                color: Theme.postCardFrom
            }
            GradientStop {
                position: 1
                color: Theme.postCardTo
            }
        }
    }

    Column {
        id: column
        width: parent.width
        padding: 16
        spacing: 4

        Label {
            objectName: "postAuthor"
            width: column.width - 2 * column.padding
            text: card.fname
            color: Theme.onDark
            font.pixelSize: 18
            font.bold: true
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "postDate"
            width: column.width - 2 * column.padding
            text: card.shownDate
            color: Theme.onDark
            font.pixelSize: 13
        }
        Label {
            objectName: "postCaption"
            width: column.width - 2 * column.padding
            topPadding: 8
            text: card.caption
            color: Theme.onDark
            font.pixelSize: 20
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
        SpacerWithLine {
            width: column.width - 2 * column.padding
        }
        // The picture whole, within 200 high: the shared picture takes the picture's own shape
        // once it has loaded (4:3 while it loads). It is decoded to fit the box, not its own
        // size, so that its shape, taken from the decoded picture, cannot feed back into it.
        Item {
            objectName: "postPicture"
            visible: card.hasPicture
            width: column.width - 2 * column.padding
            height: visible ? 200 : 0

            NetworkPicture {
                id: picture
                readonly property real aspect: picture.pictureAspect > 0 ? picture.pictureAspect : 4 / 3
                anchors.centerIn: parent
                fillMode: Image.PreserveAspectFit
                decodeSize: Qt.size(parent.width, parent.height)
                height: Math.min(parent.height, parent.width / aspect)
                width: height * aspect
                address: card.imageUrl
            }
        }
        SpacerWithLine {
            visible: card.hasPicture
            width: column.width - 2 * column.padding
        }
    }
}
