#include "imaging/actors/isNodeLine.h"

#include <cstring>
#include <new>
#include <string>

#include "CCGLProgram.h"

namespace isImageSDK {

isNodeLine* isNodeLine::create()
{
    auto* node = new (std::nothrow) isNodeLine();
    if (node && node->init()) {
        node->autorelease();
        return node;
    }
    delete node;
    return nullptr;
}

bool isNodeLine::init()
{
    if (!Node::init()) return false;
    lineWidth = 4;
    setGLProgramState(
        cocos2d::GLProgramState::getOrCreateWithGLProgramName(cocos2d::GLProgram::SHADER_NAME_POSITION_COLOR));
    removeCameraMask(1, true);
    return true;
}

void isNodeLine::addLine(const cocos2d::Vec3& from, const cocos2d::Vec3& to, const cocos2d::Color4F& colour)
{
    const cocos2d::Color4B c(colour);
    for (const cocos2d::Vec3& p : {from, to}) {
        Vertex v;
        v.position[0] = p.x;
        v.position[1] = p.y;
        v.position[2] = p.z;
        v.colour[0] = c.r;
        v.colour[1] = c.g;
        v.colour[2] = c.b;
        v.colour[3] = c.a;
        vertices.push_back(v);
    }
}

void isNodeLine::draw(cocos2d::Renderer* renderer, const cocos2d::Mat4& transform, uint32_t flags)
{
    if (vertices.empty()) return;
    command.init(_globalZOrder, transform, flags);
    command.func = [this, transform] { onDraw(transform); };
    // What the command draws, so that an unchanged frame need not be drawn
    // again.
    std::string content(reinterpret_cast<const char*>(transform.m), sizeof transform.m);
    content.append(reinterpret_cast<const char*>(&lineWidth), sizeof lineWidth);
    content.append(reinterpret_cast<const char*>(vertices.data()), vertices.size() * sizeof(Vertex));
    command.setContent(std::move(content));
    renderer->addCommand(&command);
}

void isNodeLine::onDraw(const cocos2d::Mat4& transform)
{
    cocos2d::GLProgram* program = getGLProgram();
    if (!program || vertices.empty()) return;
    program->use();
    program->setUniformsForBuiltins(transform);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(cocos2d::GLProgram::VERTEX_ATTRIB_POSITION);
    glEnableVertexAttribArray(cocos2d::GLProgram::VERTEX_ATTRIB_COLOR);
    glVertexAttribPointer(cocos2d::GLProgram::VERTEX_ATTRIB_POSITION, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                          vertices.data()->position);
    glVertexAttribPointer(cocos2d::GLProgram::VERTEX_ATTRIB_COLOR, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex),
                          vertices.data()->colour);
    glLineWidth(GLfloat(lineWidth));
    glDrawArrays(GL_LINES, 0, GLsizei(vertices.size()));
    cocos2d::Director::getInstance()->getRenderer()->addDrawnVertices(vertices.size());
}

}  // namespace isImageSDK
