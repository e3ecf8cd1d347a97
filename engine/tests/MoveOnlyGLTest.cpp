// The engine's GL owners are move-only, as makers hold them by value: a move hands the GL names over
// and leaves name 0 behind, a moved-from object deletes nothing, and a move assignment deletes what
// the target held before.
#include "GLTest.h"
#include "ScratchDir.h"
#include <zf_engine/Mesh3D.h>
#include <zf_engine/Particle.h>
#include <zf_engine/RenderBuffer.h>
#include <zf_engine/Screenshot.h>
#include <zf_engine/Sprite.h>
#include <zf_engine/Texture.h>

#include <string>
#include <type_traits>
#include <utility>

using namespace zf_engine;

namespace {

template <typename T>
constexpr bool moveOnly = !std::is_copy_constructible_v<T> && !std::is_copy_assignable_v<T> &&
                          std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_assignable_v<T>;
static_assert(moveOnly<Texture> && moveOnly<Mesh3D> && moveOnly<Particle> && moveOnly<RenderBuffer> &&
              moveOnly<Sprite>);

// Each owner, made for real, with the GL objects it owns and whether GL still knows them.
struct TextureCase {
    static Texture make(const ScratchDir& scratch)
    {
        const unsigned char rgb[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
        const std::string path = scratch.file("texture.png");
        std::string error;
        EXPECT_TRUE(Screenshot::writePng(path, 2, 2, rgb, 1, error)) << error;
        return Texture(path.c_str(), IMG_PNG);
    }
    static std::vector<GLuint> names(const Texture& t) { return {t.getTexID()}; }
    static bool alive(GLuint name, std::size_t) { return glIsTexture(name); }
};
struct SpriteCase {
    static Sprite make(const ScratchDir&) { return Sprite(); }
    static std::vector<GLuint> names(const Sprite& s) { return {s.getVAO()}; }
    static bool alive(GLuint name, std::size_t) { return glIsVertexArray(name); }
};
struct ParticleCase {
    static Particle make(const ScratchDir&) { return Particle(5, 0, 0, 0); }
    static std::vector<GLuint> names(const Particle& p) { return {p.getVAO()}; }
    static bool alive(GLuint name, std::size_t) { return glIsVertexArray(name); }
};
struct MeshCase {
    static Mesh3D make(const ScratchDir& scratch) { return Mesh3D(obj(scratch).c_str()); }
    static std::string obj(const ScratchDir& scratch)
    {
        return scratch.write("triangle.obj", std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
    }
    static std::vector<GLuint> names(const Mesh3D& m) { return {m.getVAO()}; }
    static bool alive(GLuint name, std::size_t) { return glIsVertexArray(name); }
};
struct RenderBufferCase {
    static RenderBuffer make(const ScratchDir&) { return RenderBuffer(8, 4, 0, 2); }
    static std::vector<GLuint> names(const RenderBuffer& b)
    {
        return {b.getFramebuffer(), b.getRenderTexture(0), b.getRenderTexture(1)};
    }
    // The framebuffer first, then the textures: their names are counted apart.
    static bool alive(GLuint name, std::size_t index) { return index == 0 ? glIsFramebuffer(name) : glIsTexture(name); }
};

template <typename Case>
void expectAlive(const std::vector<GLuint>& names, bool alive, const char* when)
{
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_NE(names[i], 0u) << when;
        EXPECT_EQ(Case::alive(names[i], i), alive) << "name " << names[i] << " " << when;
    }
}

template <typename Case>
void expectMovesHandNamesOver()
{
    const ScratchDir scratch;
    std::vector<GLuint> names;
    {
        auto first = Case::make(scratch);
        names = Case::names(first);
        expectAlive<Case>(names, true, "after making");
        {
            auto second(std::move(first));
            EXPECT_EQ(Case::names(second), names);
            for (GLuint name : Case::names(first))
                EXPECT_EQ(name, 0u) << "the moved-from object kept a name";
            auto third = Case::make(scratch);
            const std::vector<GLuint> replaced = Case::names(third);
            third = std::move(second);
            EXPECT_EQ(Case::names(third), names);
            expectAlive<Case>(replaced, false, "held before the move assignment");
            // A moved-from object assigned to another, and one moved onto itself.
            first = std::move(second);
            auto& same = third;
            third = std::move(same);
            expectAlive<Case>(names, true, "after the moves between moved-from objects");
        }
        expectAlive<Case>(names, false, "after their owner went");
    }
}

using MoveOnlyGLTest = GLTest;

TEST_F(MoveOnlyGLTest, TextureHandsItsNameOver) { expectMovesHandNamesOver<TextureCase>(); }
TEST_F(MoveOnlyGLTest, SpriteHandsItsNamesOver) { expectMovesHandNamesOver<SpriteCase>(); }
TEST_F(MoveOnlyGLTest, ParticleHandsItsNamesOver) { expectMovesHandNamesOver<ParticleCase>(); }
TEST_F(MoveOnlyGLTest, Mesh3DHandsItsNamesOver) { expectMovesHandNamesOver<MeshCase>(); }
TEST_F(MoveOnlyGLTest, RenderBufferHandsItsNamesOver) { expectMovesHandNamesOver<RenderBufferCase>(); }

// A moved mesh and particle system keep what they read and simulate, and the moved-from ones are
// empty, so that nothing draws or updates what they no longer own.
TEST_F(MoveOnlyGLTest, MovedMeshesAndParticlesKeepTheirDataAndLeaveNoneBehind)
{
    const ScratchDir scratch;
    Mesh3D mesh(MeshCase::obj(scratch).c_str());
    Mesh3D moved(std::move(mesh));
    EXPECT_EQ(moved.getIndexCount(), 3);
    EXPECT_EQ(moved.getPositions().size(), 9u);
    EXPECT_EQ(mesh.getIndexCount(), 0);
    EXPECT_TRUE(mesh.getPositions().empty());
    mesh.draw();

    Particle particles(7, 1, 2, 3);
    Particle movedParticles(std::move(particles));
    EXPECT_EQ(movedParticles.getParticleCount(), 7);
    EXPECT_EQ(movedParticles.getPositions().size(), 21u);
    EXPECT_EQ(particles.getParticleCount(), 0);
    EXPECT_TRUE(particles.getPositions().empty());
    EXPECT_EQ(drainErrors(), "");
}

} // namespace
