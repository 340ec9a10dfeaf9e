// The robot view's scene. The robot, the floor and the overlays live under `world`, in the
// robot model's world coordinates (z up, metres); `world` turns them into the renderer's
// y-up frame, the one place where that conversion is made. The camera orbits a target point
// in the renderer's frame: yaw about the vertical, pitch, distance [m].
import QtQuick
import QtQuick3D
import QtQuick3D.Helpers

Item {
    id: root
    // Camera state; RobotView sets it for presets, reset and following the root link.
    property real yaw: 60          // [deg] about the vertical, 90 looks at the robot's front
    property real pitch: -12       // [deg], −90 looks straight down
    property real distance: 3.2    // [m] from the target
    property vector3d target: Qt.vector3d(0, 0.8, 0)  // renderer coordinates [m]
    property vector3d panOffset: Qt.vector3d(0, 0, 0) // added to the followed point [m]
    property bool followRoot: false
    property var followedNode: null // the root link's node while following

    readonly property vector3d lookAt: followRoot && followedNode
        ? Qt.vector3d(followedNode.scenePosition.x, target.y, followedNode.scenePosition.z).plus(panOffset)
        : target.plus(panOffset)

    View3D {
        id: view
        objectName: "view3d"
        anchors.fill: parent
        camera: camera
        renderMode: View3D.Offscreen

        environment: SceneEnvironment {
            clearColor: "#eef1f5"
            backgroundMode: SceneEnvironment.Color
            antialiasingMode: SceneEnvironment.NoAA
        }

        Node {
            id: rig
            position: root.lookAt
            eulerRotation: Qt.vector3d(root.pitch, root.yaw, 0)
            PerspectiveCamera {
                id: camera
                objectName: "camera"
                position: Qt.vector3d(0, 0, root.distance)
                clipNear: 0.02
                clipFar: 200
                fieldOfView: 40
            }
        }

        DirectionalLight {
            eulerRotation: Qt.vector3d(-50, 35, 0)
            brightness: 1.0
            ambientColor: Qt.rgba(0.55, 0.55, 0.57, 1.0)
        }

        Node {
            id: world
            objectName: "world"
            eulerRotation.x: -90  // z up → y up

            Model {  // the floor, a 20 m square at z = 0
                source: "#Rectangle"
                scale: Qt.vector3d(0.2, 0.2, 1)
                position: Qt.vector3d(0, 0, -0.001)
                materials: DefaultMaterial { diffuseColor: "#dde1e7"; lighting: DefaultMaterial.NoLighting }
            }
            Model {  // grid lines every 0.1 m over 6 m
                geometry: GridGeometry { horizontalLines: 61; verticalLines: 61; horizontalStep: 0.1; verticalStep: 0.1 }
                materials: DefaultMaterial { diffuseColor: "#b7bcc4"; lighting: DefaultMaterial.NoLighting }
            }
            Node { id: robot; objectName: "robot" }
            Node { id: ghost; objectName: "ghost" }  // drawn translucent by its colour
            Node { id: overlays; objectName: "overlays" }
        }
    }

    // The floor marks drawn again over everything, so that a foot on them does not hide them.
    View3D {
        id: marksView
        anchors.fill: parent
        camera: camera
        importScene: overlays
        renderMode: View3D.Offscreen
        environment: SceneEnvironment {
            backgroundMode: SceneEnvironment.Transparent
            antialiasingMode: SceneEnvironment.NoAA
        }
    }

    // Orbit with the left button, pan with the right or middle one (or shift + left), zoom with
    // the wheel.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton | Qt.MiddleButton
        property real lastX: 0
        property real lastY: 0
        onPressed: (mouse) => { lastX = mouse.x; lastY = mouse.y; }
        onPositionChanged: (mouse) => {
            const dx = mouse.x - lastX, dy = mouse.y - lastY;
            lastX = mouse.x; lastY = mouse.y;
            const pan = (mouse.buttons & (Qt.RightButton | Qt.MiddleButton)) ||
                        (mouse.modifiers & Qt.ShiftModifier);
            if (pan) {
                const k = root.distance * 0.0015;
                root.panOffset = root.panOffset.plus(camera.right.times(-dx * k))
                                               .plus(camera.up.times(dy * k));
            } else {
                root.yaw -= dx * 0.4;
                root.pitch = Math.max(-89.9, Math.min(89.9, root.pitch - dy * 0.4));
            }
        }
        onWheel: (wheel) => {
            root.distance = Math.max(0.2, Math.min(50, root.distance * Math.pow(0.999, wheel.angleDelta.y)));
        }
    }

    // Renderer coordinates of a world point, mapped to the item's pixels.
    function worldToView(x, y, z) {
        return view.mapFrom3DScene(world.mapPositionToScene(Qt.vector3d(x, y, z)));
    }
}
