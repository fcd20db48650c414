import QtQuick
import Vellmoor

// Not built yet: the screen's frame, title bar and drawers only.
ContentPage {
    id: page
    objectName: "PostPage"
    title: "Create a Post"
    hasMemberDrawer: false
    endDrawer: ContentPage.Never
}
