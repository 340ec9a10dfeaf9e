#!/usr/bin/env python3
"""Writes the hand-made seeds and regression inputs of the loaders' fuzz targets.

motion/corpus/ and urdf/corpus/: small motions for the sample humanoid and small robots of
other shapes, read or refused, that reach the loaders' main paths (the sample files in data/
seed the targets too). mesh/corpus/: small meshes of each format, read or refused, each input
a letter naming the format its file name claims ('s' STL, 'o' OBJ, 'd' COLLADA) and the file.
motion/regressions/, urdf/regressions/ and mesh/regressions/: inputs that showed a fault or
a case a fault report named, some of them larger than the targets' -max_len, which is why
they are kept here whole.
Inputs that the fuzzer found and a merge kept (named by their hash) are left alone.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

FEET = """    links:
      l_foot: {position: [0, 0.08, 0.07]}
      r_foot: {position: [0, -0.08, 0.07]}
    base: r_foot
"""

MOTIONS = {
    "stand": "keyPoses:\n  - time: 0\n    waist: {position: [0, 0, 0.78]}\n" + FEET + "  - time: 1\n",
    "radian_soles": "angleUnit: radian\nsoles:\n  l_foot: {size: [0.2, 0.1], center: [0.02, 0, -0.07]}\n"
                    "keyPoses:\n  - time: 0.5\n    waist: {position: [0, 0, 0.78], rpy: [0, 0.1, 0]}\n"
                    "    joints: {l_elbow: -0.5, torso_yaw: 0.2}\n" + FEET +
                    "  - time: 1.5\n    zmp: [0.02, 0.08]\n    base: l_foot\n"
                    "    links:\n      r_foot: {position: [0.1, -0.08, 0.1], contact: false}\n"
                    "  - time: 2\n    zmp: [0, 0, 0]\n",
    "no_held_links": "description: arms only\nkeyPoses:\n  - time: 0\n    waist: {position: [0, 0, 1]}\n"
                     "    zmp: [0, 0]\n  - time: 0.2\n    joints: {l_shoulder_pitch: 30}\n    zmp: [0, 0]\n",
    "out_of_reach": "keyPoses:\n  - time: 0\n    waist: {position: [0, 0, 2.5]}\n" + FEET,
    "anchors": "keyPoses:\n  - &k {time: 0, waist: {position: [0, 0, 0.78]}}\n  - {time: 1, <<: *k}\n",
    "flow": "{keyPoses: [{time: 0, waist: {position: [0, 0, .78]}, zmp: [0, 0, 0]}, {time: 1e-3}]}\n",
    "repeat": "keyPoses:\n  - time: 0\n    time: 1\n",
    "far": "keyPoses:\n  - time: 9999999\n    waist: {position: [-10000, 10000, 0.78]}\n    zmp: [1e4, 0]\n",
}

INERTIAL = ('<inertial><origin xyz="0 0 0.1"/><mass value="{m}"/>'
            '<inertia ixx="0.1" ixy="0" ixz="0" iyy="0.1" iyz="0" izz="0.1"/></inertial>')


def link(name, mass=1.0, box=False):
    body = INERTIAL.format(m=mass)
    if box:
        body += ('<collision><origin xyz="0.02 0 -0.05" rpy="0 0 0"/>'
                 '<geometry><box size="0.2 0.1 0.02"/></geometry></collision>')
    return '  <link name="%s">%s</link>\n' % (name, body)


def joint(name, kind, parent, child, xyz="0 0 0", rpy="0 0 0", axis="0 1 0", limit=True, extra=""):
    s = '  <joint name="%s" type="%s"><parent link="%s"/><child link="%s"/>' % (name, kind, parent, child)
    s += '<origin xyz="%s" rpy="%s"/><axis xyz="%s"/>' % (xyz, rpy, axis)
    if limit:
        s += '<limit lower="-1.5" upper="1.5" effort="10" velocity="1"/>'
    return s + extra + "</joint>\n"


def robot(name, parts):
    return '<?xml version="1.0"?>\n<robot name="%s">\n%s</robot>\n' % (name, "".join(parts))


URDFS = {
    # A five-joint leg whose foot frame points down.
    "five_joint_leg": robot("leg", [link("hip", 5), link("l1"), link("l2"), link("l3"), link("l4"),
                                    link("foot", 0.5, True),
                                    joint("j1", "revolute", "hip", "l1", axis="0 0 1"),
                                    joint("j2", "revolute", "l1", "l2", axis="1 0 0"),
                                    joint("j3", "revolute", "l2", "l3", "0 0 -0.3"),
                                    joint("j4", "revolute", "l3", "l4", "0 0 -0.3"),
                                    joint("j5", "revolute", "l4", "foot", rpy="3.14159 0 0", axis="1 0 0")]),
    # A root facing -x, a prismatic and a continuous joint, a mimic joint.
    "turned_slider": robot("slider", [link("base", 2), link("carriage"), link("wheel"), link("twin"),
                                      joint("slide", "prismatic", "base", "carriage", rpy="0 0 3.14159",
                                            axis="1 0 0"),
                                      joint("spin", "continuous", "carriage", "wheel", limit=False),
                                      joint("copy", "revolute", "carriage", "twin",
                                            extra='<mimic joint="spin" multiplier="-1" offset="0.1"/>')]),
    "floating": robot("free", [link("world"), link("base"),
                               joint("free", "floating", "world", "base", limit=False)]),
    "massless": robot("ghost", ['  <link name="a"/>\n']),
    # Feet without boxes: four balls under one, a tilted cylinder under the other, found as soles.
    "round_feet": '<robot name="round"><link name="hip">' + INERTIAL.format(m=5) + '</link>'
                  '<link name="left">' + INERTIAL.format(m=1) +
                  "".join('<collision><origin xyz="%g %g -0.05"/><geometry><sphere radius="0.01"/></geometry>'
                          '</collision>' % (x, y) for x in (-0.1, 0.1) for y in (-0.05, 0.05)) + '</link>'
                  '<link name="right">' + INERTIAL.format(m=1) +
                  '<collision><origin xyz="0 0 -0.05" rpy="1.5 0.2 0"/><geometry><cylinder radius="0.03" length="0.2"/>'
                  '</geometry></collision></link>'
                  '<joint name="l" type="revolute"><parent link="hip"/><child link="left"/><origin xyz="0 0.1 -0.5"/>'
                  '<axis xyz="0 1 0"/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint>'
                  '<joint name="r" type="revolute"><parent link="hip"/><child link="right"/><origin xyz="0 -0.1 -0.5"/>'
                  '<axis xyz="0 1 0"/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint></robot>\n',
    "materials": '<robot name="m"><material name="red"><color rgba="1 0 0 1"/></material>'
                 '<link name="a"><visual><geometry><cylinder radius="0.1" length="0.2"/></geometry>'
                 '<material name="red"/></visual><collision><geometry><sphere radius="0.1"/></geometry>'
                 '</collision>' + INERTIAL.format(m=3) + '</link></robot>\n',
}


def write(path, text):
    with open(path, "wb" if isinstance(text, bytes) else "w") as f:
        f.write(text)


def binary_stl(triangles, header=b"binary STL"):
    out = header.ljust(80, b"\0") + struct.pack("<I", len(triangles))
    for t in triangles:
        out += struct.pack("<12fH", 0, 0, 0, *t, 0)
    return out


def ascii_stl(triangles, name="s"):
    out = "solid %s\n" % name
    for t in triangles:
        out += "facet normal 0 0 0\n outer loop\n"
        for k in range(3):
            out += "  vertex %g %g %g\n" % tuple(t[3 * k:3 * k + 3])
        out += " endloop\nendfacet\n"
    return out + "endsolid %s\n" % name


SQUARE = [(0, 0, 0, 1, 0, 0, 1, 1, 0), (0, 0, 0, 1, 1, 0, 0, 1, 0)]


def collada(primitives, nodes='<node id="n"><instance_geometry url="#g"/></node>', asset='<unit meter="1"/>'):
    return ('<?xml version="1.0"?>\n<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">\n'
            '<asset>' + asset + '</asset>\n<library_geometries><geometry id="g"><mesh>\n'
            '<source id="p"><float_array id="pa" count="12">0 0 0 1 0 0 1 1 0 0 1 0</float_array>'
            '<technique_common><accessor source="#pa" count="4" stride="3"><param name="X" type="float"/>'
            '<param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>\n'
            '<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>\n' + primitives +
            '\n</mesh></geometry></library_geometries>\n<library_visual_scenes><visual_scene id="s">' + nodes +
            '</visual_scene></library_visual_scenes>\n<scene><instance_visual_scene url="#s"/></scene>\n</COLLADA>\n')


TRIANGLES = '<triangles count="2"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2 0 2 3</p></triangles>'

MESHES = {
    "square_binary.stl": b"s" + binary_stl(SQUARE),
    "square_binary_named_solid.stl": b"s" + binary_stl(SQUARE, b"solid but binary"),
    "square_ascii.stl": "s" + ascii_stl(SQUARE),
    "two_solids.stl": "s" + ascii_stl(SQUARE[:1], "a") + ascii_stl(SQUARE[1:], "b"),
    "square_quad.obj": "o# a square\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1 4//1\n",
    "groups.obj": "omtllib none.mtl\no a\ng left\nusemtl red\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\n"
                  "g right\ns 1\nv 2 0 0\nv 3 0 0\nv 2 1 0\nvt 0 0\nf 4/1 5/1 6/1\nl 1 4\n",
    "square.dae": "d" + collada(TRIANGLES),
    "polylist_z_up.dae": "d" + collada('<polylist count="1"><input semantic="VERTEX" source="#v" offset="0"/>'
                                       '<vcount>4</vcount><p>0 1 2 3</p></polylist>',
                                       asset='<unit meter="0.001"/><up_axis>Z_UP</up_axis>'),
    "instanced_nodes.dae": "d" + collada(TRIANGLES, '<node id="a"><matrix>1 0 0 2 0 1 0 0 0 0 1 0 0 0 0 1</matrix>'
                                                    '<instance_geometry url="#g"/><node id="b"><translate>0 0 1</translate>'
                                                    '<instance_geometry url="#g"/></node></node>'),
    "not_a_mesh.obj": "oroot:x:0:0:root:/root:/bin/bash\n",
    "not_collada.dae": 'd<?xml version="1.0"?><html><body/></html>\n',
    "text.stl": "sthis is no mesh\n",
}


def main():
    for name, text in MOTIONS.items():
        write(os.path.join(HERE, "motion", "corpus", name + ".yaml"), text)
    for name, text in URDFS.items():
        write(os.path.join(HERE, "urdf", "corpus", name + ".urdf"), text)

    for name, data in MESHES.items():
        write(os.path.join(HERE, "mesh", "corpus", name), data)

    reg = os.path.join(HERE, "mesh", "regressions")
    # 50 000 identical triangles: the 3D view's mesh library smoothed normals over them for
    # minutes (its library's smoothing step is quadratic on them).
    write(os.path.join(reg, "identical_triangles.obj"), "ov 0 0 0\nv 1 0 0\nv 0 1 0\n" + "f 1 2 3\n" * 50000)
    # One polygon of 20 000 corners: the library's triangulation is quadratic in its corners.
    n = 20000
    write(os.path.join(reg, "polygon_of_20000_corners.obj"),
          "o" + "".join("v %.5f %.5f 0\n" % (math.cos(2 * math.pi * i / n), math.sin(2 * math.pi * i / n))
                        for i in range(n)) + "f " + " ".join(str(i + 1) for i in range(n)) + "\n")
    # A COLLADA mesh its importer reads and the report's page cannot parse (an entity the
    # browser's XML parser does not know): it blanked the whole report.
    write(os.path.join(reg, "collada_with_an_unknown_entity.dae"),
          "d" + collada(TRIANGLES, asset='<contributor><author>A&nbsp;B</author></contributor><unit meter="1"/>'))
    # A private text file named like a mesh, and an OBJ naming a material file elsewhere.
    write(os.path.join(reg, "passwd_as_obj.obj"), "oroot:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1::/:/bin/false\n")
    write(os.path.join(reg, "obj_with_material_elsewhere.obj"),
          "omtllib ../../../../../../etc/passwd\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
    # Corners that are not numbers.
    write(os.path.join(reg, "nan_vertex.stl"), "s" + ascii_stl(SQUARE).replace("vertex 1 0 0", "vertex nan 0 0", 1))
    write(os.path.join(reg, "infinite_vertex.stl"),
          b"s" + binary_stl([(0, 0, 0, float("inf"), 0, 0, 0, 1, 0)]))

    reg = os.path.join(HERE, "motion", "regressions")
    # A map of 40 000 entries: its repeat check was quadratic (minutes).
    write(os.path.join(reg, "map_of_40000_entries.yaml"),
          "keyPoses:\n  - time: 0\n    waist: {position: [0, 0, 0.78]}\n    joints: {" +
          ", ".join("j%d: 0" % i for i in range(40000)) + "}\n")
    # Values far beyond any robot's range were read as a motion.
    write(os.path.join(reg, "zmp_1e308.yaml"), MOTIONS["stand"] + "    zmp: [1e308, 0.02, 0]\n")
    write(os.path.join(reg, "time_1e300.yaml"), MOTIONS["stand"] + "  - time: 1e300\n")

    reg = os.path.join(HERE, "urdf", "regressions")
    # 37 000 nested elements overflowed the stack of the recursive XML parse in both programs
    # (and under the sanitizers); 100 000 overflow it in a plain test too.
    for depth in (37000, 100000):
        write(os.path.join(reg, "nested_%d.urdf" % depth), '<robot name="r">' + "<a>" * depth)
    # Values the URDF parser reports and drops, with the model still returned.
    write(os.path.join(reg, "mass_with_comma.urdf"),
          robot("comma", [link("a", "8,0", True), link("b", 2),
                          joint("j", "revolute", "a", "b")]))
    write(os.path.join(reg, "every_mass_nan.urdf"),
          robot("nan", [link("a", "nan", True), link("b", "nan"), joint("j", "revolute", "a", "b")]))
    write(os.path.join(reg, "inertia_and_collision_origin_nan.urdf"),
          robot("nan", [link("a", 1, True).replace('iyy="0.1"', 'iyy="nan"')
                        .replace('xyz="0.02 0 -0.05"', 'xyz="0.02 nan -0.05"'),
                        link("b", 2), joint("j", "revolute", "a", "b")]))
    # A joint cycle: the URDF parser's links own each other and leak.
    write(os.path.join(reg, "joint_cycle.urdf"),
          robot("cycle", [link("root"), link("a"), link("b"), joint("j0", "fixed", "root", "a"),
                          joint("j1", "fixed", "a", "b"), joint("j2", "fixed", "b", "a")]))


if __name__ == "__main__":
    main()
