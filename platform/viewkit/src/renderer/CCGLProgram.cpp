#include "CCGLProgram.h"
#include <cmath>
#include <limits>
#include "CCConsole.h"
#include "CCDirector.h"
#include "CCRenderer.h"
#include "CCTexture2D.h"

NS_CC_BEGIN

namespace {
bool s_hasContext = false;
GLuint s_boundTexture[4] = {0, 0, 0, 0};
GLuint s_activeUnit = 0;
GLuint s_program = 0;
GLenum s_blendSrc = GL_ONE, s_blendDst = GL_ZERO;
bool s_stateKnown = false;
}

bool hasGLContext()
{
    return s_hasContext;
}

void setHasGLContext(bool has)
{
    s_hasContext = has;
    GL::invalidateStateCache();
}

namespace GL {

void bindTexture2D(GLuint textureId)
{
    bindTexture2DN(0, textureId);
}

void bindTexture2DN(GLuint unit, GLuint textureId)
{
    if (!s_hasContext)
        return;
    if (unit < 4 && s_stateKnown && s_boundTexture[unit] == textureId) {
        return;
    }
    if (!s_stateKnown || s_activeUnit != unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        s_activeUnit = unit;
    }
    glBindTexture(GL_TEXTURE_2D, textureId);
    if (unit < 4)
        s_boundTexture[unit] = textureId;
    // Leave unit 0 active, as raw GL callers expect.
    if (unit != 0) {
        glActiveTexture(GL_TEXTURE0);
        s_activeUnit = 0;
    }
    s_stateKnown = true;
}

void deleteTexture(GLuint textureId)
{
    if (!s_hasContext || textureId == 0)
        return;
    for (GLuint& t : s_boundTexture)
        if (t == textureId)
            t = 0;
    glDeleteTextures(1, &textureId);
}

void useProgram(GLuint program)
{
    if (!s_hasContext)
        return;
    if (s_stateKnown && program == s_program)
        return;
    glUseProgram(program);
    s_program = program;
}

void deleteProgram(GLuint program)
{
    if (!s_hasContext || program == 0)
        return;
    if (s_program == program)
        s_program = 0;
    glDeleteProgram(program);
}

void blendFunc(GLenum sfactor, GLenum dfactor)
{
    if (!s_hasContext)
        return;
    if (sfactor == GL_ONE && dfactor == GL_ZERO) {
        glDisable(GL_BLEND);
    } else {
        glEnable(GL_BLEND);
        glBlendFunc(sfactor, dfactor);
    }
    s_blendSrc = sfactor;
    s_blendDst = dfactor;
}

void invalidateStateCache()
{
    s_stateKnown = false;
    for (GLuint& t : s_boundTexture)
        t = 0;
    s_program = 0;
    s_activeUnit = 0;
}

} // namespace GL

// Programs

const char* GLProgram::SHADER_NAME_POSITION_TEXTURE_COLOR = "ShaderPositionTextureColor";
const char* GLProgram::SHADER_NAME_POSITION_TEXTURE_COLOR_NO_MVP = "ShaderPositionTextureColor_noMVP";
const char* GLProgram::SHADER_NAME_POSITION_COLOR = "ShaderPositionColor";
const char* GLProgram::SHADER_NAME_POSITION_COLOR_NO_MVP = "ShaderPositionColor_noMVP";
const char* GLProgram::SHADER_NAME_POSITION_LENGTH_TEXTURE_COLOR = "ShaderPositionLengthTextureColor";
const char* GLProgram::SHADER_NAME_POSITION_COLOR_TEXASPOINTSIZE = "ShaderPositionColorTexAsPointsize";
const char* GLProgram::SHADER_NAME_POSITION_U_COLOR = "ShaderPosition_uColor";
const char* GLProgram::SHADER_NAME_LABEL_NORMAL = "ShaderLabelNormal";

const char* GLProgram::ATTRIBUTE_NAME_POSITION = "a_position";
const char* GLProgram::ATTRIBUTE_NAME_COLOR = "a_color";
const char* GLProgram::ATTRIBUTE_NAME_TEX_COORD = "a_texCoord";

GLProgram* GLProgram::createWithByteArrays(const char* v, const char* f)
{
    auto* p = new (std::nothrow) GLProgram();
    if (p && p->initWithByteArrays(v, f)) {
        p->autorelease();
        return p;
    }
    delete p;
    return nullptr;
}

GLProgram::~GLProgram()
{
    GL::deleteProgram(_program);
}

bool GLProgram::compile(GLuint* shader, GLenum type, const std::string& source)
{
    *shader = glCreateShader(type);
    const GLchar* src = source.c_str();
    glShaderSource(*shader, 1, &src, nullptr);
    glCompileShader(*shader);
    GLint ok = 0;
    glGetShaderiv(*shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char logText[2048] = {0};
        glGetShaderInfoLog(*shader, sizeof logText - 1, nullptr, logText);
        log("GLProgram: %s shader does not compile: %s", type == GL_VERTEX_SHADER ? "vertex" : "fragment", logText);
        glDeleteShader(*shader);
        *shader = 0;
        return false;
    }
    return true;
}

bool GLProgram::initWithByteArrays(const char* v, const char* f)
{
    if (!v || !f)
        return false;
    _vertSource = v;
    _fragSource = f;
    if (!hasGLContext())
        return true;
    GLuint vs = 0, fs = 0;
    if (!compile(&vs, GL_VERTEX_SHADER, _vertSource))
        return false;
    if (!compile(&fs, GL_FRAGMENT_SHADER, _fragSource)) {
        glDeleteShader(vs);
        return false;
    }
    _program = glCreateProgram();
    glAttachShader(_program, vs);
    glAttachShader(_program, fs);
    glBindAttribLocation(_program, VERTEX_ATTRIB_POSITION, ATTRIBUTE_NAME_POSITION);
    glBindAttribLocation(_program, VERTEX_ATTRIB_COLOR, ATTRIBUTE_NAME_COLOR);
    glBindAttribLocation(_program, VERTEX_ATTRIB_TEX_COORD, ATTRIBUTE_NAME_TEX_COORD);
    glLinkProgram(_program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(_program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char logText[2048] = {0};
        glGetProgramInfoLog(_program, sizeof logText - 1, nullptr, logText);
        log("GLProgram: the program does not link: %s", logText);
        glDeleteProgram(_program);
        _program = 0;
        return false;
    }
    GLint count = 0;
    glGetProgramiv(_program, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
        char name[256];
        GLsizei len = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(_program, i, sizeof name, &len, &size, &type, name);
        std::string n(name, len);
        if (n.size() > 3 && n.compare(n.size() - 3, 3, "[0]") == 0)
            n.resize(n.size() - 3);
        _uniforms[n] = glGetUniformLocation(_program, name);
    }
    _locP = getUniformLocation("CC_PMatrix");
    _locMV = getUniformLocation("CC_MVMatrix");
    _locMVP = getUniformLocation("CC_MVPMatrix");
    GL::useProgram(_program);
    for (int unit = 0; unit < 4; ++unit) {
        GLint loc = getUniformLocation("CC_Texture" + std::to_string(unit));
        if (loc >= 0)
            glUniform1i(loc, unit);
    }
    return true;
}

void GLProgram::use()
{
    GL::useProgram(_program);
}

GLint GLProgram::getUniformLocation(const std::string& name) const
{
    auto it = _uniforms.find(name);
    return it == _uniforms.end() ? -1 : it->second;
}

GLint GLProgram::getAttribLocation(const std::string& name) const
{
    if (!hasGLContext() || !_program)
        return -1;
    return glGetAttribLocation(_program, name.c_str());
}

void GLProgram::setUniformsForBuiltins()
{
    setUniformsForBuiltins(Mat4::IDENTITY);
}

void GLProgram::setUniformsForBuiltins(const Mat4& mv)
{
    if (!hasGLContext() || !_program)
        return;
    const Mat4& p = Director::getInstance()->getRenderer()->getDrawProjection();
    if (_locP >= 0)
        glUniformMatrix4fv(_locP, 1, GL_FALSE, p.m);
    if (_locMV >= 0)
        glUniformMatrix4fv(_locMV, 1, GL_FALSE, mv.m);
    if (_locMVP >= 0) {
        Mat4 mvp = p * mv;
        glUniformMatrix4fv(_locMVP, 1, GL_FALSE, mvp.m);
    }
}

void GLProgram::setUniformLocationWith1i(GLint location, GLint i1)
{
    if (hasGLContext() && location >= 0)
        glUniform1i(location, i1);
}

void GLProgram::setUniformLocationWith1f(GLint location, GLfloat f1)
{
    if (hasGLContext() && location >= 0)
        glUniform1f(location, f1);
}

void GLProgram::setUniformLocationWith2f(GLint location, GLfloat f1, GLfloat f2)
{
    if (hasGLContext() && location >= 0)
        glUniform2f(location, f1, f2);
}

void GLProgram::setUniformLocationWith4f(GLint location, GLfloat f1, GLfloat f2, GLfloat f3, GLfloat f4)
{
    if (hasGLContext() && location >= 0)
        glUniform4f(location, f1, f2, f3, f4);
}

void GLProgram::setUniformLocationWithMatrix4fv(GLint location, const GLfloat* m, unsigned int n)
{
    if (hasGLContext() && location >= 0)
        glUniformMatrix4fv(location, n, GL_FALSE, m);
}

// Built-in sources (GLSL 1.20).

namespace {
const char* kVertTexColorNoMVP = R"(#version 120
attribute vec4 a_position;
attribute vec4 a_color;
attribute vec2 a_texCoord;
uniform mat4 CC_PMatrix;
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
void main()
{
    gl_Position = CC_PMatrix * a_position;
    v_fragmentColor = a_color;
    v_texCoord = a_texCoord;
}
)";

const char* kVertTexColor = R"(#version 120
attribute vec4 a_position;
attribute vec4 a_color;
attribute vec2 a_texCoord;
uniform mat4 CC_MVPMatrix;
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
void main()
{
    gl_Position = CC_MVPMatrix * a_position;
    v_fragmentColor = a_color;
    v_texCoord = a_texCoord;
}
)";

const char* kFragTexColor = R"(#version 120
uniform sampler2D CC_Texture0;
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
void main()
{
    gl_FragColor = v_fragmentColor * texture2D(CC_Texture0, v_texCoord);
}
)";

const char* kFragLabel = R"(#version 120
uniform sampler2D CC_Texture0;
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
void main()
{
    gl_FragColor = vec4(v_fragmentColor.rgb, v_fragmentColor.a * texture2D(CC_Texture0, v_texCoord).a);
}
)";

const char* kVertColor = R"(#version 120
attribute vec4 a_position;
attribute vec4 a_color;
uniform mat4 CC_MVPMatrix;
varying vec4 v_fragmentColor;
void main()
{
    gl_Position = CC_MVPMatrix * a_position;
    v_fragmentColor = a_color;
}
)";

const char* kVertColorNoMVP = R"(#version 120
attribute vec4 a_position;
attribute vec4 a_color;
uniform mat4 CC_PMatrix;
varying vec4 v_fragmentColor;
void main()
{
    gl_Position = CC_PMatrix * a_position;
    v_fragmentColor = a_color;
}
)";

const char* kFragColor = R"(#version 120
varying vec4 v_fragmentColor;
void main()
{
    gl_FragColor = v_fragmentColor;
}
)";

const char* kVertLengthTexColor = R"(#version 120
attribute vec4 a_position;
attribute vec2 a_texCoord;
attribute vec4 a_color;
uniform mat4 CC_MVPMatrix;
varying vec4 v_color;
varying vec2 v_texcoord;
void main()
{
    v_color = vec4(a_color.rgb * a_color.a, a_color.a);
    v_texcoord = a_texCoord;
    gl_Position = CC_MVPMatrix * a_position;
}
)";

// Premultiplied output: drawn with ALPHA_PREMULTIPLIED.
const char* kFragLengthTexColor = R"(#version 120
varying vec4 v_color;
varying vec2 v_texcoord;
void main()
{
    gl_FragColor = v_color * step(0.0, 1.0 - length(v_texcoord));
}
)";

const char* kVertPointSize = R"(#version 120
attribute vec4 a_position;
attribute vec4 a_color;
attribute vec2 a_texCoord;
uniform mat4 CC_MVPMatrix;
varying vec4 v_fragmentColor;
void main()
{
    gl_Position = CC_MVPMatrix * a_position;
    gl_PointSize = a_texCoord.x;
    v_fragmentColor = a_color;
}
)";

const char* kVertUColor = R"(#version 120
attribute vec4 a_position;
uniform mat4 CC_MVPMatrix;
void main()
{
    gl_Position = CC_MVPMatrix * a_position;
}
)";

const char* kFragUColor = R"(#version 120
uniform vec4 u_color;
void main()
{
    gl_FragColor = u_color;
}
)";

GLProgramCache* s_programCache = nullptr;
}

GLProgramCache* GLProgramCache::getInstance()
{
    if (!s_programCache)
        s_programCache = new GLProgramCache();
    return s_programCache;
}

void GLProgramCache::destroyInstance()
{
    CC_SAFE_RELEASE_NULL(s_programCache);
}

GLProgramCache::~GLProgramCache()
{
    purge();
}

void GLProgramCache::purge()
{
    for (auto& kv : _programs)
        kv.second->release();
    _programs.clear();
}

void GLProgramCache::addGLProgram(GLProgram* program, const std::string& key)
{
    if (!program)
        return;
    program->retain();
    auto it = _programs.find(key);
    if (it != _programs.end()) {
        it->second->release();
        it->second = program;
    } else {
        _programs[key] = program;
    }
}

GLProgram* GLProgramCache::getGLProgram(const std::string& key)
{
    auto it = _programs.find(key);
    if (it != _programs.end())
        return it->second;
    const char* v = nullptr;
    const char* f = nullptr;
    if (key == GLProgram::SHADER_NAME_POSITION_TEXTURE_COLOR_NO_MVP) { v = kVertTexColorNoMVP; f = kFragTexColor; }
    else if (key == GLProgram::SHADER_NAME_POSITION_TEXTURE_COLOR) { v = kVertTexColor; f = kFragTexColor; }
    else if (key == GLProgram::SHADER_NAME_LABEL_NORMAL) { v = kVertTexColorNoMVP; f = kFragLabel; }
    else if (key == GLProgram::SHADER_NAME_POSITION_COLOR) { v = kVertColor; f = kFragColor; }
    else if (key == GLProgram::SHADER_NAME_POSITION_COLOR_NO_MVP) { v = kVertColorNoMVP; f = kFragColor; }
    else if (key == GLProgram::SHADER_NAME_POSITION_LENGTH_TEXTURE_COLOR) { v = kVertLengthTexColor; f = kFragLengthTexColor; }
    else if (key == GLProgram::SHADER_NAME_POSITION_COLOR_TEXASPOINTSIZE) { v = kVertPointSize; f = kFragColor; }
    else if (key == GLProgram::SHADER_NAME_POSITION_U_COLOR) { v = kVertUColor; f = kFragUColor; }
    if (!v)
        return nullptr;
    GLProgram* p = GLProgram::createWithByteArrays(v, f);
    if (p)
        addGLProgram(p, key);
    return p;
}

// Program state

GLProgramState* GLProgramState::create(GLProgram* program)
{
    if (!program)
        return nullptr;
    auto* s = new (std::nothrow) GLProgramState();
    s->setGLProgram(program);
    s->autorelease();
    return s;
}

GLProgramState* GLProgramState::getOrCreateWithGLProgram(GLProgram* program)
{
    return create(program);
}

GLProgramState* GLProgramState::getOrCreateWithGLProgramName(const std::string& name)
{
    return create(GLProgramCache::getInstance()->getGLProgram(name));
}

GLProgramState::~GLProgramState()
{
    CC_SAFE_RELEASE(_program);
}

void GLProgramState::setGLProgram(GLProgram* program)
{
    CC_SAFE_RETAIN(program);
    CC_SAFE_RELEASE(_program);
    _program = program;
}

void GLProgramState::apply(const Mat4& mv)
{
    applyGLProgram(mv);
    applyUniforms();
}

void GLProgramState::applyGLProgram(const Mat4& mv)
{
    if (!_program)
        return;
    _program->use();
    _program->setUniformsForBuiltins(mv);
}

void GLProgramState::appendSignature(std::string& out) const
{
    auto put = [&out](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
    GLuint name = _program ? _program->getProgram() : 0;
    put(&name, sizeof name);
    for (const auto& kv : _uniforms) {
        size_t len = kv.first.size();
        put(&len, sizeof len);
        out += kv.first;
        const Uniform& u = kv.second;
        put(&u.kind, sizeof u.kind);
        put(u.v, sizeof u.v);
        put(&u.i, sizeof u.i);
        put(&u.texture, sizeof u.texture);
    }
}

void GLProgramState::applyUniforms()
{
    if (!_program || !hasGLContext())
        return;
    for (auto& kv : _uniforms) {
        GLint loc = _program->getUniformLocation(kv.first);
        const Uniform& u = kv.second;
        switch (u.kind) {
        case Uniform::INT: if (loc >= 0) glUniform1i(loc, u.i); break;
        case Uniform::FLOAT: if (loc >= 0) glUniform1f(loc, u.v[0]); break;
        case Uniform::VEC2: if (loc >= 0) glUniform2fv(loc, 1, u.v); break;
        case Uniform::VEC3: if (loc >= 0) glUniform3fv(loc, 1, u.v); break;
        case Uniform::VEC4: if (loc >= 0) glUniform4fv(loc, 1, u.v); break;
        case Uniform::MAT4: if (loc >= 0) glUniformMatrix4fv(loc, 1, GL_FALSE, u.v); break;
        case Uniform::TEXTURE:
            GL::bindTexture2DN(u.i, u.texture);
            if (loc >= 0)
                glUniform1i(loc, u.i);
            break;
        }
    }
}

void GLProgramState::setUniformInt(const std::string& name, int value)
{
    Uniform& u = _uniforms[name];
    u.kind = Uniform::INT;
    u.i = value;
}

void GLProgramState::setUniformFloat(const std::string& name, float value)
{
    Uniform& u = _uniforms[name];
    u.kind = Uniform::FLOAT;
    u.v[0] = value;
}

void GLProgramState::setUniformVec2(const std::string& name, const Vec2& value)
{
    Uniform& u = _uniforms[name];
    u.kind = Uniform::VEC2;
    u.v[0] = value.x;
    u.v[1] = value.y;
}

void GLProgramState::setUniformVec3(const std::string& name, const Vec3& value)
{
    Uniform& u = _uniforms[name];
    u.kind = Uniform::VEC3;
    u.v[0] = value.x;
    u.v[1] = value.y;
    u.v[2] = value.z;
}

void GLProgramState::setUniformVec4(const std::string& name, const Vec4& value)
{
    Uniform& u = _uniforms[name];
    u.kind = Uniform::VEC4;
    u.v[0] = value.x;
    u.v[1] = value.y;
    u.v[2] = value.z;
    u.v[3] = value.w;
}

void GLProgramState::setUniformMat4(const std::string& name, const Mat4& value)
{
    Uniform& u = _uniforms[name];
    u.kind = Uniform::MAT4;
    for (int i = 0; i < 16; ++i)
        u.v[i] = value.m[i];
}

void GLProgramState::setUniformTexture(const std::string& name, GLuint textureId, int unit)
{
    Uniform& u = _uniforms[name];
    u.kind = Uniform::TEXTURE;
    u.texture = textureId;
    u.i = unit;
}

void GLProgramState::setUniformTexture(const std::string& name, Texture2D* texture, int unit)
{
    setUniformTexture(name, texture ? texture->getName() : 0, unit);
}

float GLProgramState::getUniformFloat(const std::string& name) const
{
    auto it = _uniforms.find(name);
    if (it == _uniforms.end())
        return std::numeric_limits<float>::quiet_NaN();
    return it->second.kind == Uniform::INT ? float(it->second.i) : it->second.v[0];
}

NS_CC_END
