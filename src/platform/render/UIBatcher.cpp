/*
 * Gathers quads as triangles in a CPU-side list and sends them to OpenGL in as few draw calls as
 * their state allows. A Begin call chooses the program and resets the run's state; Quad appends
 * vertices, and Flush uploads and draws them. Whatever would change how pending quads look, such
 * as a new texture, mode, plane set or clip, has to flush first, because GL state applies at the
 * time of the draw. Init must run with a current GL context before anything is drawn.
 */
#include "platform/render/UIBatcher.h"

#include <algorithm>
#include <cmath>

#include "platform/render/Renderer.h"

namespace lumora {

UIBatcher::UIBatcher(RenderStats& stats) : stats_(stats) {}

void UIBatcher::Init(const UIProgram& program, const UIProgram& opaque, const UIProgram& ycbcr) {
    program_ = program;
    opaque_ = opaque;
    ycbcr_ = ycbcr;
    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vbo_);
    glBindVertexArray(vao_);
    // The buffer must be bound before the attribute pointers are set, since each pointer records
    // the buffer bound at that moment. A vertex is eight floats: position at byte 0, uv at 8,
    // colour at 16.
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                          reinterpret_cast<void*>(2 * sizeof(float)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                          reinterpret_cast<void*>(4 * sizeof(float)));
    glBindVertexArray(0);
}

void UIBatcher::Release() {
    glDeleteBuffers(1, &vbo_);
    glDeleteVertexArrays(1, &vao_);
    vbo_ = 0;
    vao_ = 0;
    // Makes the first Flush after another Init allocate storage for the new buffer.
    vboSize_ = 0;
}

void UIBatcher::Begin(int screenWidth, int screenHeight) {
    // A mirrored picture's quad winds the other way round.
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    // Alpha has its own factors so that coverage adds up: 0.5 drawn over 0.5 leaves 0.75, where
    // the colour factors would leave 0.5.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    Use(program_, screenWidth, screenHeight);
}

void UIBatcher::BeginOpaque(int screenWidth, int screenHeight) {
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_BLEND);
    Use(opaque_, screenWidth, screenHeight);
}

// Quads still pending must be flushed before this, as the texture and mode they were gathered
// under are reset here.
void UIBatcher::Use(const UIProgram& program, int screenWidth, int screenHeight) {
    glUseProgram(program.id);
    glUniform2f(program.screen, static_cast<float>(screenWidth), static_cast<float>(screenHeight));
    // Uniforms persist in a program, so this undoes the 1 that BeginPlane sets. A negative
    // location means the program has no such uniform.
    if (program.planar >= 0) {
        glUniform1i(program.planar, 0);
    }
    active_ = &program;
    screen_[0] = static_cast<float>(screenWidth);
    screen_[1] = static_cast<float>(screenHeight);
    inPlane_ = false;
    glDisable(GL_SCISSOR_TEST);
    clipped_ = false;
    texture_ = 0;
    // No real mode is expected to match -1, so the next Quad starts a new run.
    mode_ = -1;
    planes_ = nullptr;
}

void UIBatcher::BeginPlane(const Matrix4x4& planeToClip) {
    Flush();
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    Use(program_, 1, 1);
    // Must follow Use, which switches planar off. The matrix is also kept in plane_, because the
    // YCbCr program needs its own copy in Flush.
    glUniform1i(program_.planar, 1);
    glUniformMatrix4fv(program_.plane, 1, GL_FALSE, &planeToClip[0][0]);
    inPlane_ = true;
    plane_ = planeToClip;
}

void UIBatcher::SetClip(const Rect* clip) {
    // Setting the clip already in force returns early, so it doesn't split the current run.
    if (!clip && !clipped_) {
        return;
    }
    if (clip && clipped_ && *clip == clip_) {
        return;
    }
    Flush();
    if (!clip) {
        glDisable(GL_SCISSOR_TEST);
        clipped_ = false;
        return;
    }
    // Whole pixels whose centres lie inside the rectangle.
    const auto x0 = static_cast<GLint>(std::lround(clip->x));
    const auto y0 = static_cast<GLint>(std::lround(clip->y));
    const auto x1 = static_cast<GLint>(std::lround(clip->x + clip->width));
    const auto y1 = static_cast<GLint>(std::lround(clip->y + clip->height));
    glEnable(GL_SCISSOR_TEST);
    // glScissor rejects negative sizes; a zero size lets nothing through.
    glScissor(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
    clipped_ = true;
    clip_ = *clip;
}

void UIBatcher::Flush() {
    if (vertices_.empty()) {
        return;
    }
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    const auto bytes = static_cast<GLsizeiptr>(vertices_.size() * sizeof(Vertex));
    // The buffer only grows, starting at 64 KiB or more, which is room for 341 quads of 192 bytes.
    if (bytes > vboSize_) {
        vboSize_ = std::max<GLsizeiptr>(bytes, 64 * 1024);
        glBufferData(GL_ARRAY_BUFFER, vboSize_, nullptr, GL_STREAM_DRAW);
    }
    glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, vertices_.data());
    if (planes_ && ycbcr_.id) {
        // A YCbCr picture through its own program, set up as the active one, which comes back
        // after: the others stay free of its sampling.
        glUseProgram(ycbcr_.id);
        glUniform2f(ycbcr_.screen, screen_[0], screen_[1]);
        glUniform1i(ycbcr_.planar, inPlane_ ? 1 : 0);
        if (inPlane_) {
            glUniformMatrix4fv(ycbcr_.plane, 1, GL_FALSE, &plane_[0][0]);
        }
        glUniformMatrix4fv(ycbcr_.ycbcr, 1, GL_FALSE, planes_->toRgb);
        glUniform4fv(ycbcr_.chromaUV, 1, planes_->chromaUV);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, planes_->chroma);
        // Unit 0 is selected last, so it is the active unit again when this branch ends.
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices_.size()));
        glUseProgram(active_->id);
    } else {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glUniform1i(active_->mode, mode_);
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices_.size()));
    }
    ++stats_.drawCalls;
    vertices_.clear();
}

void UIBatcher::Quad(const Vector2 pos[4], const Vector2 uv[4], Color c, GLuint texture,
                     UIProgram::Mode mode, const YCbCrPlanes* planes) {
    // Tested before the state comparison, so an invisible quad doesn't break up a run.
    if (c.a <= 0.0f) {
        return;
    }
    // Planes are compared and kept by address, so the object must stay alive and unchanged until
    // its quads are flushed.
    if (texture != texture_ || mode != mode_ || planes != planes_) {
        Flush();
        texture_ = texture;
        mode_ = mode;
        planes_ = planes;
    }
    // Two triangles share the diagonal from corner 0 to corner 2.
    const int order[6] = {0, 1, 2, 0, 2, 3};
    for (const int k : order) {
        vertices_.push_back({pos[k].x, pos[k].y, uv[k].x, uv[k].y, c.r, c.g, c.b, c.a});
    }
}

void UIBatcher::Quad(const Rect& r, const Rect& uv, Color color, GLuint texture,
                     UIProgram::Mode mode, const YCbCrPlanes* planes) {
    const Vector2 pos[4] = {
        {r.x, r.y}, {r.x + r.width, r.y}, {r.x + r.width, r.y + r.height}, {r.x, r.y + r.height}};
    const Vector2 tex[4] = {{uv.x, uv.y},
                            {uv.x + uv.width, uv.y},
                            {uv.x + uv.width, uv.y + uv.height},
                            {uv.x, uv.y + uv.height}};
    Quad(pos, tex, color, texture, mode, planes);
}

} // namespace lumora
