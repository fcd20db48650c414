import QtQuick
import Vellmoor.Shared
import Vellmoor.Announcements
import QtQuick.Controls

// The announcements screen: every post, newest first, kept current while it is open.
ContentPage {
    id: page
    objectName: "HomePage"
    readonly property HomePageState pageState: HomePageState {
    }
    readonly property LiveListModel posts: pageState.posts
    title: "Announcements"
    profile: pageState.profile
    endDrawer: ContentPage.WhenPermitted

    ListPlaceholder {
        list: page.posts
        spinner.objectName: "feedSpinner"
        title: "No announcements yet."
        hint: "Press + to post the first one."
        hintShown: page.profile.permissionGranted
    }

    // Cards are built only for the rows in view and reused as the list scrolls.
    ListView {
        id: feed
        objectName: "feed"
        anchors.fill: parent
        visible: page.posts.delivered && page.posts.errorText.length === 0
        model: page.posts
        reuseItems: true
        spacing: 12
        topMargin: 12
        bottomMargin: page.profile.permissionGranted ? 88 : 12
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
        }
        delegate: PostWidget {
            width: Math.min(ListView.view.width - 24, 760)
            x: (ListView.view.width - width) / 2
        }
    }

    Label {
        objectName: "feedError"
        visible: page.posts.errorText.length > 0
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 600)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: "Error: " + page.posts.errorText
        color: Theme.text
    }

    FlatButton {
        id: addPost
        objectName: "addPost"
        visible: page.profile.permissionGranted
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        // Lifted above a floating message while one shows, so it can still be pressed.
        anchors.bottomMargin: MessageBar.showing && MessageBar.kind === MessageBar.Floating ? 96 : 16
        width: 56
        height: 56
        round: true
        Accessible.name: qsTr("New announcement")
        contentItem: AppIcon {
            name: "post_add"
            color: Theme.accentText
        }
        onClicked: Navigator.push("PostPage")
    }

    Component.onCompleted: pageState.open()
}
