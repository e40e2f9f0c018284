// Counter-based random streams for draws made inside threads.
//
// A Stream's draws are a pure function of (seed, chain, block, position):
// two Streams built from the same four numbers give the same draws, in any
// thread and in any order of construction, and Streams built from different
// four numbers are independent. A model that gives every run of genes of
// every sweep its own Stream therefore makes the same draws whatever the
// number of threads and however the sweeps are chunked.
//
// Generator. Philox4x32-10 (Salmon, Moraes, Dror and Shaw 2011) from
// Random123: a keyed bijection of a 128-bit counter into 128 random bits.
//   key     = the seed's two 32-bit halves, the upper half xor-ed with
//             0x9E3779B9 * (position >> 32);
//   counter = (running index, chain, block, position & 0xFFFFFFFF).
// For positions below 2^32 every (seed, chain, block, position) has its own
// key and counter, so no two Streams share a single Philox output; above
// that, distinct positions of one seed still never meet. The running index
// counts Philox calls: 2^32 calls, that is 2^33 64-bit words, before it
// wraps around and the stream repeats. A uniform takes one word, a normal
// one word (and rarely more), a gamma about two, so a stream serves more
// than 2^32 draws of any kind. Each call's four 32-bit outputs are used as
// two 64-bit words, none is thrown away.
//
// Uniform. The top 53 bits of a word, k, give k * 2^-53; k = 0 is drawn
// again, so the result lies in (0, 1), never 0 nor 1, on the 2^53 - 1
// points of the grid of step 2^-53.
//
// Normal. The ziggurat of Marsaglia and Tsang (2000) with 256 layers of
// equal area under exp(-x^2 / 2); as Doornik (2005) advises, the layer, the
// sign and the abscissa come from separate bits of one word (8 bits, 1 bit
// and 52 bits), so that they are independent. A point inside the next
// layer's width is accepted at once (98.5% of tries); the wedges are
// settled by a uniform against exp(-x^2 / 2), and the base layer's tail
// beyond r by Marsaglia's (1964) exponential method. The method is exact:
// its only approximation is the double arithmetic of the tables.
//
// Gamma (scale 1). Marsaglia and Tsang (2000): for shape a >= 1, with
// d = a - 1/3 and c = 1 / sqrt(9 d), x normal and v = (1 + c x)^3, accept
// d v when u < 1 - 0.0331 x^4 or log u < x^2 / 2 + d (1 - v + log v). For
// a < 1, a gamma of shape a + 1 times u^(1/a).
//
// Beta. X / (X + Y) with X and Y gammas of the two shapes, X drawn first.
// The factors u^(1/a) of shapes below 1 are carried as logarithms, so that
// two gammas which would both underflow to 0 still give their ratio.
//
// Uniforms in bulk (uniforms()) are the same numbers as one uniform() after
// another: the Philox calls they take are made several counters at a time,
// on the vector width the processor has (philoxUniforms), and a word that
// would be drawn again sends the whole request back to uniform().
//
// A Stream is a few words of plain data: trivially copyable, no heap, no
// global state; a copy goes on with the same draws as the original.
#ifndef MIRELTA_STREAM_H
#define MIRELTA_STREAM_H

#include <cmath>
#include <cstdint>
#include <type_traits>

#include <Random123/philox.h>

namespace mirelta {

namespace zig {

// Ziggurat tables of exp(-x^2 / 2), 256 layers. With x_0 = V / f(R),
// x_1 = R and x_{i+1} = f^-1(f(x_i) + V / x_i), x_256 = 0:
//   kZigW[i] = x_i * 2^-52, the abscissa of a 52-bit integer in layer i;
//   kZigK[i] = floor(2^52 x_{i+1} / x_i), below which layer i accepts at once
//              (layer 0: floor(2^52 R / x_0));
//   kZigF[i] = f(x_i), kZigF[256] = 1.
// R is the root at which the top layer closes at height 1, and V the area
// of every layer, R f(R) plus the tail beyond R.
inline constexpr double kZigR = 0x1.d3bb48209ad34p+1;
inline constexpr double kZigV = 0x1.43016a5a43729p-8;
inline constexpr std::uint64_t kZigK[256] = {
    0xef33d8025ef66ULL, 0xf1a5a4b331c4aULL, 0xf66c5f7f0302cULL,
    0xf89fa48a41dfcULL, 0xf9e971e014597ULL, 0xfac40582a2873ULL,
    0xfb606c4005433ULL, 0xfbd6581c0b83aULL, 0xfc32b2f1e22edULL,
    0xfc7d26ecd2d22ULL, 0xfcba8d85e11b1ULL, 0xfcee204761f9eULL,
    0xfd1a1a7b4c7acULL, 0xfd40149e2f012ULL, 0xfd613adbd650bULL,
    0xfd7e6ef48cf04ULL, 0xfd985e1b2ba75ULL, 0xfdaf8f82e0282ULL,
    0xfdc46e529bf13ULL, 0xfdd7509c63bfdULL, 0xfde87c57efeaaULL,
    0xfdf82b02b71a9ULL, 0xfe068c4ee67afULL, 0xfe13c82788314ULL,
    0xfe20003995557ULL, 0xfe2b5122fe4fcULL, 0xfe35d35eeb19bULL,
    0xfe3f9bffd1e37ULL, 0xfe48bd436f458ULL, 0xfe51470977280ULL,
    0xfe5947338f742ULL, 0xfe60c9f38307eULL, 0xfe67da0b6abd8ULL,
    0xfe6e8102aa202ULL, 0xfe74c751f6aa5ULL, 0xfe7ab488233bfULL,
    0xfe804f690a93fULL, 0xfe859e07ab1eaULL, 0xfe8aa5dc4e8e6ULL,
    0xfe8f6bd76c5d6ULL, 0xfe93f471d4729ULL, 0xfe9843ba947a3ULL,
    0xfe9c5d62f563aULL, 0xfea044c8dd9f6ULL, 0xfea3fcffd73e5ULL,
    0xfea788d8ee326ULL, 0xfeaaeae992257ULL, 0xfeae2591a02e9ULL,
    0xfeb13b00b2d4bULL, 0xfeb42d3ad1f9eULL, 0xfeb6fe1c98542ULL,
    0xfeb9af5ee0cdcULL, 0xfebc429a0b691ULL, 0xfebeb948e6fd0ULL,
    0xfec114cb4b335ULL, 0xfec356686c961ULL, 0xfec57f50f31feULL,
    0xfec790a0da978ULL, 0xfec98b61230c1ULL, 0xfecb708956eb4ULL,
    0xfecd4100eb7b8ULL, 0xfecefda07fe34ULL, 0xfed0a732fe643ULL,
    0xfed23e76a2fd7ULL, 0xfed3c41dea422ULL, 0xfed538d06adffULL,
    0xfed69d2b9c02bULL, 0xfed7f1c38a836ULL, 0xfed937237e98dULL,
    0xfeda6dce938c9ULL, 0xfedb964042cf4ULL, 0xfedcb0ece39d3ULL,
    0xfeddbe422047eULL, 0xfedebea76216cULL, 0xfedfb27e349ccULL,
    0xfee09a22a1447ULL, 0xfee175eb83c5aULL, 0xfee2462ad8205ULL,
    0xfee30b2e02ad7ULL, 0xfee3c53e12c4fULL, 0xfee474a0006cfULL,
    0xfee51994e57b6ULL, 0xfee5b45a32889ULL, 0xfee64529e007eULL,
    0xfee6cc3a9bd5eULL, 0xfee749bff37ffULL, 0xfee7bdea7b888ULL,
    0xfee828e7f3dfdULL, 0xfee88ae369c79ULL, 0xfee8e40557515ULL,
    0xfee93473c0a39ULL, 0xfee97c524f2e3ULL, 0xfee9bbc26af2eULL,
    0xfee9f2e352025ULL, 0xfeea21d22e4d9ULL, 0xfeea48aa29e82ULL,
    0xfeea678481d24ULL, 0xfeea7e7897653ULL, 0xfeea8d9c0075eULL,
    0xfeea95029640fULL, 0xfeea94be8333cULL, 0xfeea8ce04fa0aULL,
    0xfeea7d76ed6f9ULL, 0xfeea668fc2d71ULL, 0xfeea4836b42abULL,
    0xfeea22762ccaeULL, 0xfee9f557273f3ULL, 0xfee9c0e13485bULL,
    0xfee9851a829ebULL, 0xfee94207e25daULL, 0xfee8f7accc851ULL,
    0xfee8a60b66343ULL, 0xfee84d2484ab3ULL, 0xfee7ecf7b06b9ULL,
    0xfee7858327b81ULL, 0xfee716c3e077aULL, 0xfee6a0b5897f0ULL,
    0xfee623528b42dULL, 0xfee59e9407f41ULL, 0xfee51271db086ULL,
    0xfee47ee2982f3ULL, 0xfee3e3db89b3dULL, 0xfee34150ae4bcULL,
    0xfee29734b6524ULL, 0xfee1e579006dfULL, 0xfee12c0d95a06ULL,
    0xfee06ae124bc5ULL, 0xfedfa1e0fd414ULL, 0xfeded0f90997fULL,
    0xfeddf813c8ad3ULL, 0xfedd171a46e52ULL, 0xfedc2df416652ULL,
    0xfedb3c8746ab3ULL, 0xfeda42b85b705ULL, 0xfed9406a42cc9ULL,
    0xfed8357e4a982ULL, 0xfed721d414fe7ULL, 0xfed605498c3ddULL,
    0xfed4dfbad586eULL, 0xfed3b10242f4cULL, 0xfed278f844903ULL,
    0xfed1377358528ULL, 0xfecfec47f91b7ULL, 0xfece97488c8b3ULL,
    0xfecd38454fb16ULL, 0xfecbcf0c427feULL, 0xfeca5b6911f11ULL,
    0xfec8dd2500cb4ULL, 0xfec75406ceef4ULL, 0xfec5bfd29f196ULL,
    0xfec42049dafd3ULL, 0xfec2752b15a14ULL, 0xfec0be31ebde8ULL,
    0xfebefb16e2e3eULL, 0xfebd2b8f449cfULL, 0xfebb4f4cf9d7cULL,
    0xfeb965fe62013ULL, 0xfeb76f4e284f9ULL, 0xfeb56ae3162b5ULL,
    0xfeb3585fe2a4aULL, 0xfeb13762fec12ULL, 0xfeaf07865e63cULL,
    0xfeacc85f3d91fULL, 0xfeaa797de1cefULL, 0xfea81a6d57419ULL,
    0xfea5aab32952dULL, 0xfea329cf166a4ULL, 0xfea0973abe67bULL,
    0xfe9df2694b6d5ULL, 0xfe9b3ac714865ULL, 0xfe986fb939aa1ULL,
    0xfe95909d388ebULL, 0xfe929cc879b1cULL, 0xfe8f9387d4ef6ULL,
    0xfe8c741f0cebcULL, 0xfe893dc840864ULL, 0xfe85efb35173bULL,
    0xfe8289053f08cULL, 0xfe7f08d774242ULL, 0xfe7b6e37070a2ULL,
    0xfe77b823e9e39ULL, 0xfe73e5900a702ULL, 0xfe6ff55e5f4f1ULL,
    0xfe6be661e11abULL, 0xfe67b75c6d578ULL, 0xfe6366fd91077ULL,
    0xfe5ef3e13868aULL, 0xfe5a5c8e41212ULL, 0xfe559f74ebc77ULL,
    0xfe50baed29524ULL, 0xfe4bad34c095cULL, 0xfe46746d47734ULL,
    0xfe410e99ead7fULL, 0xfe3b799d0002bULL, 0xfe35b33558d4aULL,
    0xfe2fb8fb54186ULL, 0xfe29885da1b92ULL, 0xfe231e9db1ca9ULL,
    0xfe1c78cbc3f99ULL, 0xfe1593c28b84cULL, 0xfe0e6c225a259ULL,
    0xfe06fe4bc24f1ULL, 0xfdff46599ed3eULL, 0xfdf7401a6b42fULL,
    0xfdeee708d514eULL, 0xfde6364369f64ULL, 0xfddd288342f90ULL,
    0xfdd3b8118729dULL, 0xfdc9debb99a7dULL, 0xfdbf95c5bfcd1ULL,
    0xfdb4d5dc02e20ULL, 0xfda9970105e8cULL, 0xfd9dd07a7add2ULL,
    0xfd9178bad2c8cULL, 0xfd848547b08e8ULL, 0xfd76ea9c8e832ULL,
    0xfd689c08e99ecULL, 0xfd598b8920f53ULL, 0xfd49a9990b47aULL,
    0xfd38e4ff0c91eULL, 0xfd272a8e2f450ULL, 0xfd1464dd6c4e5ULL,
    0xfd007bf1dc932ULL, 0xfceb54d8fec99ULL, 0xfcd4d12f839c5ULL,
    0xfcbcce902231bULL, 0xfca325e4bde85ULL, 0xfc87aa92896a5ULL,
    0xfc6a2977aee30ULL, 0xfc4a67ae25bd1ULL, 0xfc2821037a249ULL,
    0xfc03060ff6c57ULL, 0xfbdab9d040befULL, 0xfbaece9a1e50dULL,
    0xfb7ec2366fe79ULL, 0xfb49f8d5374c7ULL, 0xfb0fb6718b90fULL,
    0xfacf160d354ddULL, 0xfa86fde5b4bfaULL, 0xfa360f581fa74ULL,
    0xf9da907dbf50aULL, 0xf9724c74dd0dcULL, 0xf8fa6578325e1ULL,
    0xf86f10c6357d5ULL, 0xf7cb2ec28449fULL, 0xf707a755396a8ULL,
    0xf61a5e41ba39cULL, 0xf4f4695612561ULL, 0xf37ed61ffcb20ULL,
    0xf19470afa44b6ULL, 0xeef4b817ecacaULL, 0xeb255e9d3f795ULL,
    0xe51f67ec1ef12ULL, 0xda354fabd8194ULL, 0xc08be98fbc792ULL,
    0x0000000000000ULL
};
inline constexpr double kZigW[256] = {
    0x1.f493b7815d982p-51, 0x1.d3bb48209ad34p-51, 0x1.b981f3878fdb1p-51,
    0x1.a8fdc7894775ap-51, 0x1.9cbee014057acp-51, 0x1.92ee0946f4497p-51,
    0x1.8ab0fbfaa7c15p-51, 0x1.839030529f234p-51, 0x1.7d42df4d6ce8cp-51,
    0x1.7799556090673p-51, 0x1.72728f05f7a34p-51, 0x1.6db6b8d09e232p-51,
    0x1.69540be9fe5c3p-51, 0x1.653ce7b006aebp-51, 0x1.61669cf861e4dp-51,
    0x1.5dc8a243ad1p-51, 0x1.5a5c08b718ddcp-51, 0x1.571b1a94ae41ep-51,
    0x1.54011523a7e45p-51, 0x1.5109f53e9ac44p-51, 0x1.4e3250dcd8905p-51,
    0x1.4b7739d6b5a2ap-51, 0x1.48d62759c43bep-51, 0x1.464ce44a73a17p-51,
    0x1.43d9815545e95p-51, 0x1.417a49cb9e5dbp-51, 0x1.3f2dbaa60f475p-51,
    0x1.3cf27b31704a6p-51, 0x1.3ac7570ae88fap-51, 0x1.38ab39256410ap-51,
    0x1.369d27a33a84p-51, 0x1.349c405ae12a3p-51, 0x1.32a7b5e68a4a3p-51,
    0x1.30becd256aeeep-51, 0x1.2ee0db1a978f6p-51, 0x1.2d0d43196db98p-51,
    0x1.2b437532a0a53p-51, 0x1.2982ecd770e78p-51, 0x1.27cb2faa8592ep-51,
    0x1.261bcc77658ep-51, 0x1.24745a4ac9c24p-51, 0x1.22d477a6fd3efp-51,
    0x1.213bc9d04cc82p-51, 0x1.1fa9fc2e2d901p-51, 0x1.1e1ebfbe4ae39p-51,
    0x1.1c99ca971a694p-51, 0x1.1b1ad777f2f8ep-51, 0x1.19a1a564eebacp-51,
    0x1.182df74d21261p-51, 0x1.16bf93b9deef3p-51, 0x1.1556448602e3bp-51,
    0x1.13f1d69c4096dp-51, 0x1.129219bbb5d35p-51, 0x1.1136e04207041p-51,
    0x1.0fdffefa69fb6p-51, 0x1.0e8d4cf116593p-51, 0x1.0d3ea34aa3d3p-51,
    0x1.0bf3dd1eed448p-51, 0x1.0aacd7571c0c4p-51, 0x1.0969708e8a254p-51,
    0x1.082988f632e17p-51, 0x1.06ed023a72668p-51, 0x1.05b3bf6adb37ep-51,
    0x1.047da4e3ef5c7p-51, 0x1.034a983a902abp-51, 0x1.021a8028fc947p-51,
    0x1.00ed447d3a075p-51, 0x1.ff859c118f60bp-52, 0x1.fd360d22fe785p-52,
    0x1.faebb187122bfp-52, 0x1.f8a6604899782p-52, 0x1.f665f20c90168p-52,
    0x1.f42a40fb74d6dp-52, 0x1.f1f328ac25321p-52, 0x1.efc086101eca9p-52,
    0x1.ed9237610a73ap-52, 0x1.eb681c0f76f08p-52, 0x1.e94214b2abf0ap-52,
    0x1.e72002f97fe25p-52, 0x1.e501c99c1d188p-52, 0x1.e2e74c4ea46f6p-52,
    0x1.e0d06fb49d21cp-52, 0x1.debd195522e37p-52, 0x1.dcad2f8fc490fp-52,
    0x1.daa0999206e71p-52, 0x1.d8973f4d7fba7p-52, 0x1.d691096e7f125p-52,
    0x1.d48de1533c64ap-52, 0x1.d28db1037ef23p-52, 0x1.d0906328b8f71p-52,
    0x1.ce95e3068e03ap-52, 0x1.cc9e1c73bd692p-52, 0x1.caa8fbd36a2adp-52,
    0x1.c8b66e0eba619p-52, 0x1.c6c6608ec8708p-52, 0x1.c4d8c136e0d1fp-52,
    0x1.c2ed7e5f07a2fp-52, 0x1.c10486cec16a2p-52, 0x1.bf1dc9b81ae84p-52,
    0x1.bd3936b2ec0a4p-52, 0x1.bb56bdb85257p-52, 0x1.b9764f1e5f73fp-52,
    0x1.b797db93f892bp-52, 0x1.b5bb541ce3d07p-52, 0x1.b3e0aa0e00c04p-52,
    0x1.b207cf09a985fp-52, 0x1.b030b4fc3a11fp-52, 0x1.ae5b4e18bb33bp-52,
    0x1.ac878cd5af5d2p-52, 0x1.aab563e9ff10dp-52, 0x1.a8e4c64a03142p-52,
    0x1.a715a724aa9aap-52, 0x1.a547f9e0bbb8ep-52, 0x1.a37bb21a2c862p-52,
    0x1.a1b0c39f93699p-52, 0x1.9fe7226fad251p-52, 0x1.9e1ec2b6f7417p-52,
    0x1.9c5798cd5d931p-52, 0x1.9a919933f99c4p-52, 0x1.98ccb892e2a36p-52,
    0x1.9708ebb70d5f3p-52, 0x1.954627903a28fp-52, 0x1.9384612ef0b02p-52,
    0x1.91c38dc28834dp-52, 0x1.9003a2973b595p-52, 0x1.8e44951446a2cp-52,
    0x1.8c865aba10ca1p-52, 0x1.8ac8e9205c049p-52, 0x1.890c35f47f733p-52,
    0x1.875036f7a7ecbp-52, 0x1.8594e1fd1f5c3p-52, 0x1.83da2ce899f1bp-52,
    0x1.82200dac8867dp-52, 0x1.80667a486ea25p-52, 0x1.7ead68c73deeep-52,
    0x1.7cf4cf3db2303p-52, 0x1.7b3ca3c8b1411p-52, 0x1.7984dc8babd9ap-52,
    0x1.77cd6faeff45p-52, 0x1.7616535e57326p-52, 0x1.745f7dc70eee3p-52,
    0x1.72a8e516914cdp-52, 0x1.70f27f78b68f2p-52, 0x1.6f3c43161f85bp-52,
    0x1.6d8626128d359p-52, 0x1.6bd01e8b343c3p-52, 0x1.6a1a22950b2b9p-52,
    0x1.6864283b1313fp-52, 0x1.66ae257c9967ap-52, 0x1.64f8104b72613p-52,
    0x1.6341de8a2b0a9p-52, 0x1.618b860a31fcap-52, 0x1.5fd4fc89f5e3ep-52,
    0x1.5e1e37b2f8cd9p-52, 0x1.5c672d17d7344p-52, 0x1.5aafd23241b5fp-52,
    0x1.58f81c60e851ap-52, 0x1.574000e555f7ep-52, 0x1.558774e1bb2cdp-52,
    0x1.53ce6d56a6655p-52, 0x1.5214df20a8b6p-52, 0x1.505abef5e5567p-52,
    0x1.4ea001638a60ap-52, 0x1.4ce49acb311e1p-52, 0x1.4b287f6024162p-52,
    0x1.496ba32488f34p-52, 0x1.47adf9e66c33cp-52, 0x1.45ef773cac763p-52,
    0x1.44300e83c30aap-52, 0x1.426fb2da67463p-52, 0x1.40ae571e09e7ap-52,
    0x1.3eebede725a89p-52, 0x1.3d28698561de7p-52, 0x1.3b63bbfb83d09p-52,
    0x1.399dd6fb2b26ap-52, 0x1.37d6abe05587p-52, 0x1.360e2baca52dbp-52,
    0x1.3444470265ea8p-52, 0x1.3278ee1f4b937p-52, 0x1.30ac10d6e48ddp-52,
    0x1.2edd9e8cba994p-52, 0x1.2d0d862e1b859p-52, 0x1.2b3bb62b82eep-52,
    0x1.29681c719d721p-52, 0x1.2792a661dd386p-52, 0x1.25bb40ca96c03p-52,
    0x1.23e1d7de9c326p-52, 0x1.2206572c4c6f1p-52, 0x1.2028a9940a0a8p-52,
    0x1.1e48b93e0d436p-52, 0x1.1c666f8f82ad4p-52, 0x1.1a81b51ee6d91p-52,
    0x1.189a71a78da3dp-52, 0x1.16b08bfc42027p-52, 0x1.14c3e9f8e914ap-52,
    0x1.12d4707310fc7p-52, 0x1.10e20329515f7p-52, 0x1.0eec84b160875p-52,
    0x1.0cf3d664bcc89p-52, 0x1.0af7d84bc611dp-52, 0x1.08f869071f416p-52,
    0x1.06f565b72a01cp-52, 0x1.04eea9e16a607p-52, 0x1.02e40f5398fa4p-52,
    0x1.00d56e04234f6p-52, 0x1.fd8537dfa2ecp-53, 0x1.f956d9e87d7c3p-53,
    0x1.f51f654d8f69dp-53, 0x1.f0de784f0623bp-53, 0x1.ec93abdf982e3p-53,
    0x1.e83e9337a6f15p-53, 0x1.e3debb5d2ee13p-53, 0x1.df73aa9f17668p-53,
    0x1.dafce0023b8d9p-53, 0x1.d679d29e41f26p-53, 0x1.d1e9f0e80b75ep-53,
    0x1.cd4c9fe7226a1p-53, 0x1.c8a13a5323b78p-53, 0x1.c3e70f9594f0bp-53,
    0x1.bf1d62abf824dp-53, 0x1.ba4368e529f55p-53, 0x1.b558487427a44p-53,
    0x1.b05b16d136cb7p-53, 0x1.ab4ad6e10164dp-53, 0x1.a62676d77cd76p-53,
    0x1.a0eccdca4a749p-53, 0x1.9b9c98e38c565p-53, 0x1.96347822c1f09p-53,
    0x1.90b2ea94ecfb8p-53, 0x1.8b1649e7b76b9p-53, 0x1.855cc53430a97p-53,
    0x1.7f845ad46f565p-53, 0x1.798ad10b32a99p-53, 0x1.736dad346f8cbp-53,
    0x1.6d2a292000594p-53, 0x1.66bd261a37c63p-53, 0x1.60231cfd97f11p-53,
    0x1.59580a707cebdp-53, 0x1.52575621ad39bp-53, 0x1.4b1bb363dfed1p-53,
    0x1.439ef8dff9b7fp-53, 0x1.3bd9ec1a2b15ap-53, 0x1.33c3fc0579221p-53,
    0x1.2b52e3863d8afp-53, 0x1.227a28f7a1b26p-53, 0x1.192a6974136acp-53,
    0x1.0f5053b025d7bp-53, 0x1.04d32278ebbeap-53, 0x1.f32482d4cd644p-54,
    0x1.dac2f5a7473p-54, 0x1.c004d2f386293p-54, 0x1.a230c2e4cd16bp-54,
    0x1.801fce82fa7d4p-54, 0x1.57cb938443c5p-54, 0x1.250af3c2c5cedp-54,
    0x1.b8d0be3fdfab5p-55
};
inline constexpr double kZigF[257] = {
    0x1.f4a946f138436p-12, 0x1.4a605b6b9f704p-10, 0x1.55f9f43c1b067p-9,
    0x1.08a1f03b0b1fdp-8, 0x1.69ea8d90cb857p-8, 0x1.ce160f8ec683p-8,
    0x1.1a59229952f8ep-7, 0x1.4eb96421acfep-7, 0x1.841040d8da478p-7,
    0x1.ba48d274f8facp-7, 0x1.f152a4f72dd49p-7, 0x1.1490334603012p-6,
    0x1.30d388dab5e13p-6, 0x1.4d6eaf2fbb05cp-6, 0x1.6a5daf40bbf79p-6,
    0x1.879d1b600c0fap-6, 0x1.a529f4e22ebddp-6, 0x1.c301983cd08fdp-6,
    0x1.e121adb828c57p-6, 0x1.ff881d718a5a4p-6, 0x1.0f1982e968p-5,
    0x1.1e9059f1f6aadp-5, 0x1.2e27ce83df48bp-5, 0x1.3ddf2ce98eebfp-5,
    0x1.4db5d0e112757p-5, 0x1.5dab23cf2adcfp-5, 0x1.6dbe9b398d064p-5,
    0x1.7defb77af271ep-5, 0x1.8e3e02a68b5abp-5, 0x1.9ea90f9295563p-5,
    0x1.af30790385f7p-5, 0x1.bfd3e0f282a2cp-5, 0x1.d092efeadf162p-5,
    0x1.e16d547b25181p-5, 0x1.f262c2b6c6e2ep-5, 0x1.01b979e30e493p-4,
    0x1.0a4ed2c15962p-4, 0x1.12f14d0f2179dp-4, 0x1.1ba0cbe97897dp-4,
    0x1.245d344dd0d91p-4, 0x1.2d266cf9b3111p-4, 0x1.35fc5e4d93e6bp-4,
    0x1.3edef23269a81p-4, 0x1.47ce1401b2213p-4, 0x1.50c9b06fa2baep-4,
    0x1.59d1b577466a4p-4, 0x1.62e6124854d18p-4, 0x1.6c06b73694a4cp-4,
    0x1.753395aaa1176p-4, 0x1.7e6ca013eefd6p-4, 0x1.87b1c9dbf2852p-4,
    0x1.9103075a4a0abp-4, 0x1.9a604dc9d5b19p-4, 0x1.a3c9933ea6286p-4,
    0x1.ad3ece9caf633p-4, 0x1.b6bff78f2e233p-4, 0x1.c04d0680b1015p-4,
    0x1.c9e5f493b740ap-4, 0x1.d38abb9bd91e5p-4, 0x1.dd3b56176e88fp-4,
    0x1.e6f7bf29aa54bp-4, 0x1.f0bff29520e1cp-4, 0x1.fa93ecb6b222cp-4,
    0x1.0239d54067d2ap-3, 0x1.072f94bb8bf85p-3, 0x1.0c2b33d5209bap-3,
    0x1.112cb1da26eb9p-3, 0x1.16340e5a82d63p-3, 0x1.1b41492757d42p-3,
    0x1.2054625183c34p-3, 0x1.256d5a2835eb7p-3, 0x1.2a8c3137a071ap-3,
    0x1.2fb0e847c2a65p-3, 0x1.34db805b4ab88p-3, 0x1.3a0bfaae8d7eep-3,
    0x1.3f4258b6931aep-3, 0x1.447e9c20375d5p-3, 0x1.49c0c6cf5ce2dp-3,
    0x1.4f08dade31fc1p-3, 0x1.5456da9c86835p-3, 0x1.59aac88f31d6cp-3,
    0x1.5f04a76f883f9p-3, 0x1.64647a2adf19cp-3, 0x1.69ca43e21f259p-3,
    0x1.6f3607e964713p-3, 0x1.74a7c9c7ab5a1p-3, 0x1.7a1f8d368a31dp-3,
    0x1.7f9d5621f716cp-3, 0x1.852128a819a31p-3, 0x1.8aab091928152p-3,
    0x1.903afbf74fa62p-3, 0x1.95d105f6a7c2p-3, 0x1.9b6d2bfd2fe55p-3,
    0x1.a10f7322d7e36p-3, 0x1.a6b7e0b192674p-3, 0x1.ac667a25717ffp-3,
    0x1.b21b452ccd135p-3, 0x1.b7d647a8731a5p-3, 0x1.bd9787abe189dp-3,
    0x1.c35f0b7d89d3fp-3, 0x1.c92cd9971df4bp-3, 0x1.cf00f8a5e6fc1p-3,
    0x1.d4db6f8b25142p-3, 0x1.dabc455c78ffdp-3, 0x1.e0a3816457177p-3,
    0x1.e6912b2283cdp-3, 0x1.ec854a4c99c32p-3, 0x1.f27fe6ce998c3p-3,
    0x1.f88108cb83227p-3, 0x1.fe88b89df93b3p-3, 0x1.024b7f6c77475p-2,
    0x1.0555f2242e9cfp-2, 0x1.0863b8f90432bp-2, 0x1.0b74d88b242cep-2,
    0x1.0e895598709b7p-2, 0x1.11a134fcf2417p-2, 0x1.14bc7bb34ee5ep-2,
    0x1.17db2ed5454dfp-2, 0x1.1afd539c2f047p-2, 0x1.1e22ef618810dp-2,
    0x1.214c079f7cc95p-2, 0x1.2478a1f17de7fp-2, 0x1.27a8c414db113p-2,
    0x1.2adc73e963fd2p-2, 0x1.2e13b7721075cp-2, 0x1.314e94d5af626p-2,
    0x1.348d125f9d194p-2, 0x1.37cf36808136ep-2, 0x1.3b1507cf143a3p-2,
    0x1.3e5e8d08ed2dp-2, 0x1.41abcd1357a0dp-2, 0x1.44fccefc324f1p-2,
    0x1.485199fad6ac8p-2, 0x1.4baa357109c96p-2, 0x1.4f06a8ebf6d83p-2,
    0x1.5266fc2533bdep-2, 0x1.55cb3703d00fp-2, 0x1.5933619d6eeb1p-2,
    0x1.5c9f84376c235p-2, 0x1.600fa7480d2bap-2, 0x1.6383d377be507p-2,
    0x1.66fc11a25cbd4p-2, 0x1.6a786ad88de12p-2, 0x1.6df8e86124c9cp-2,
    0x1.717d93ba9613dp-2, 0x1.7506769c7b1dcp-2, 0x1.78939af9252dap-2,
    0x1.7c250aff4149fp-2, 0x1.7fbad11b8d9p-2, 0x1.8354f7faa0dc9p-2,
    0x1.86f38a8ac5aa7p-2, 0x1.8a9693fde917ap-2, 0x1.8e3e1fcb9f108p-2,
    0x1.91ea39b33cb09p-2, 0x1.959aedbe09f84p-2, 0x1.995048418c0b9p-2,
    0x1.9d0a55e1e93d2p-2, 0x1.a0c9239468431p-2, 0x1.a48cbea20c042p-2,
    0x1.a85534aa4d873p-2, 0x1.ac2293a5f5a91p-2, 0x1.aff4e9ea18547p-2,
    0x1.b3cc462b331bep-2, 0x1.b7a8b7807131p-2, 0x1.bb8a4d6716d86p-2,
    0x1.bf7117c616a0bp-2, 0x1.c35d26f1d2cabp-2, 0x1.c74e8bb00d7b9p-2,
    0x1.cb45573c0a83ap-2, 0x1.cf419b4ae5b6p-2, 0x1.d3436a1021072p-2,
    0x1.d74ad6426de25p-2, 0x1.db57f320b56a2p-2, 0x1.df6ad477639fbp-2,
    0x1.e3838ea5f9b77p-2, 0x1.e7a236a4ec3b8p-2, 0x1.ebc6e20bd1f46p-2,
    0x1.eff1a717e8f85p-2, 0x1.f4229cb2f7ae4p-2, 0x1.f859da7a900bcp-2,
    0x1.fc9778c7bbd93p-2, 0x1.006dc85b8cabdp-1, 0x1.02931e18b8223p-1,
    0x1.04bbcafa63f26p-1, 0x1.06e7dccf03c2dp-1, 0x1.091761d995d78p-1,
    0x1.0b4a68d70d9a5p-1, 0x1.0d81010414296p-1, 0x1.0fbb3a2325909p-1,
    0x1.11f9248311f2ep-1, 0x1.143ad105ea991p-1, 0x1.16805128639cfp-1,
    0x1.18c9b709b3c45p-1, 0x1.1b171573fd106p-1, 0x1.1d687fe54995ep-1,
    0x1.1fbe0a9929616p-1, 0x1.2217ca92ff7e6p-1, 0x1.2475d5a90db78p-1,
    0x1.26d84290504e1p-1, 0x1.293f28e93cd09p-1, 0x1.2baaa14d7953cp-1,
    0x1.2e1ac55ea3bep-1, 0x1.308fafd6438e2p-1, 0x1.33097c9703a29p-1,
    0x1.358848bf550ddp-1, 0x1.380c32bda00c9p-1, 0x1.3a955a662cd01p-1,
    0x1.3d23e10af3196p-1, 0x1.3fb7e99585b75p-1, 0x1.425198a355fd6p-1,
    0x1.44f114a49366cp-1, 0x1.479685fdf5005p-1, 0x1.4a42172dc526bp-1,
    0x1.4cf3f4f494eb3p-1, 0x1.4fac4e820b65ap-1, 0x1.526b55a656cc8p-1,
    0x1.55313f08d9e39p-1, 0x1.57fe4264c8d81p-1, 0x1.5ad29acc85c7ap-1,
    0x1.5dae86f4aff5ap-1, 0x1.6092498802655p-1, 0x1.637e298550c08p-1,
    0x1.667272a92e313p-1, 0x1.696f75e513b19p-1, 0x1.6c7589e635a78p-1,
    0x1.6f850baea7addp-1, 0x1.729e5f43f6dp-1, 0x1.75c1f0770d844p-1,
    0x1.78f033ca0b0c3p-1, 0x1.7c29a779c6846p-1, 0x1.7f6ed4b20e2b9p-1,
    0x1.82c050f56cf5bp-1, 0x1.861ebfc37bc98p-1, 0x1.898ad48badeeep-1,
    0x1.8d0554fe60a94p-1, 0x1.908f1bd31713ap-1, 0x1.94291c21b7a32p-1,
    0x1.97d4657617aacp-1, 0x1.9b9228d24066cp-1, 0x1.9f63bee651fc2p-1,
    0x1.a34aafdf5aef9p-1, 0x1.a748bd550c9cbp-1, 0x1.ab5fef17a24eep-1,
    0x1.af92a3f6ce88bp-1, 0x1.b3e3a8234dcf8p-1, 0x1.b85653a8ff539p-1,
    0x1.bceeb4ee1dc68p-1, 0x1.c1b1cd9eebacfp-1, 0x1.c6a5ecea97863p-1,
    0x1.cbd33a8a72dcep-1, 0x1.d144978a119bdp-1, 0x1.d70920657bcd1p-1,
    0x1.dd36fa704de72p-1, 0x1.e3f11e027f051p-1, 0x1.eb7545b6ca8eap-1,
    0x1.f446ac979f052p-1, 0x1p+0
};

}  // namespace zig

// What a Stream's Philox calls share: the key and the counter's last three
// words; the first word is the call's running index.
struct PhiloxStream {
    std::uint32_t key0, key1, chain, block, position;
};

// The uniform of a 64-bit word, as uniform() takes it: the top 53 bits k
// as k * 2^-53; 0 where k = 0, which uniform() draws again.
inline double wordUniform(std::uint64_t word) {
    return static_cast<double>(word >> 11) * 0x1p-53;
}

// The uniforms of `calls` Philox calls of stream s, of running indices
// first, first + 1, ... (modulo 2^32): out[2j] and out[2j + 1] from call j's
// first and second word. Returns false when a word gives 0 (out is then not
// to be used). On `lanes` counters at a time: 1 (any processor), 4 (AVX2)
// or 8 (AVX-512 with its 64-bit conversions), the same numbers on each;
// streamLanes() is the widest the processor runs.
bool philoxUniforms(const PhiloxStream &s, std::uint32_t first, int calls, double *out,
                    int lanes);
int streamLanes();

// The same one counter at a time, which every target has.
inline bool philoxUniformsOne(const PhiloxStream &s, std::uint32_t first, int calls,
                              double *out) {
    const philox4x32_key_t key = {{s.key0, s.key1}};
    bool fine = true;
    for (int j = 0; j < calls; j++) {
        const philox4x32_ctr_t ctr = {
            {first + static_cast<std::uint32_t>(j), s.chain, s.block, s.position}};
        const philox4x32_ctr_t w = philox4x32_R(10, ctr, key);
        const double a = wordUniform(static_cast<std::uint64_t>(w.v[0]) |
                                     static_cast<std::uint64_t>(w.v[1]) << 32);
        const double b = wordUniform(static_cast<std::uint64_t>(w.v[2]) |
                                     static_cast<std::uint64_t>(w.v[3]) << 32);
        fine &= a != 0 && b != 0;
        out[2 * j] = a;
        out[2 * j + 1] = b;
    }
    return fine;
}

class Stream {
 public:
    Stream(std::uint64_t seed, std::uint32_t chain, std::uint32_t block,
           std::uint64_t position)
        : key0_(static_cast<std::uint32_t>(seed)),
          key1_(static_cast<std::uint32_t>(seed >> 32) ^
                (0x9E3779B9u * static_cast<std::uint32_t>(position >> 32))),
          chain_(chain),
          block_(block),
          position_(static_cast<std::uint32_t>(position)),
          index_(0),
          word_{0, 0},
          used_(2) {}

    // In (0, 1), 53 bits, never 0 nor 1.
    double uniform() {
        for (;;) {
            std::uint64_t k = next() >> 11;
            if (k != 0) return static_cast<double>(k) * 0x1p-53;
        }
    }

    // n uniforms into out, the same as n calls of uniform(): whole Philox
    // calls on `lanes` counters at a time (philoxUniforms), a word left
    // over from before or after them one at a time.
    void uniforms(double *out, int n, int lanes) {
        const Stream saved = *this;
        if (!uniformsAtOnce(out, n, lanes)) {
            *this = saved;
            for (int i = 0; i < n; i++) out[i] = uniform();
        }
    }

    // Standard normal.
    double normal() {
        for (;;) {
            std::uint64_t w = next();
            unsigned layer = static_cast<unsigned>(w & 0xFF);
            bool negative = (w >> 8) & 1;
            std::uint64_t m = w >> 12;
            double x = static_cast<double>(m) * zig::kZigW[layer];
            if (m < zig::kZigK[layer]) return negative ? -x : x;
            if (layer == 0) {
                // Beyond R in the base layer: the tail, by exponentials.
                double t, e;
                do {
                    t = -std::log(uniform()) / zig::kZigR;
                    e = -std::log(uniform());
                } while (e + e < t * t);
                x = zig::kZigR + t;
                return negative ? -x : x;
            }
            // A wedge: accept below the curve, else start again.
            double y = zig::kZigF[layer] +
                       uniform() * (zig::kZigF[layer + 1] - zig::kZigF[layer]);
            if (y < std::exp(-0.5 * x * x)) return negative ? -x : x;
        }
    }

    // Gamma of scale 1; shape > 0.
    double gamma(double shape) {
        double logBoost;
        double g = gammaParts(shape, &logBoost);
        return shape < 1 ? g * std::exp(logBoost) : g;
    }

    // Beta(a, b); a > 0, b > 0.
    double beta(double a, double b) {
        double logX, logY;
        double x = gammaParts(a, &logX);
        double y = gammaParts(b, &logY);
        if (a >= 1 && b >= 1) return x / (x + y);
        // X / (X + Y) = 1 / (1 + (y / x) exp(logY - logX)).
        return 1 / (1 + y / x * std::exp(logY - logX));
    }

 private:
    // uniforms(), false where a word gives 0 (the state is then not to be
    // used).
    bool uniformsAtOnce(double *out, int n, int lanes) {
        int i = 0;
        if (used_ == 1 && n > 0) {
            out[i++] = wordUniform(word_[used_++]);
            if (out[0] == 0) return false;
        }
        const int calls = (n - i) / 2;
        if (calls > 0) {
            const PhiloxStream s = {key0_, key1_, chain_, block_, position_};
            if (!philoxUniforms(s, index_, calls, out + i, lanes)) return false;
            index_ += static_cast<std::uint32_t>(calls);
            i += 2 * calls;
        }
        if (i < n) {
            refill();
            out[i] = wordUniform(word_[used_++]);
            if (out[i] == 0) return false;
        }
        return true;
    }

    // The next 64 random bits.
    std::uint64_t next() {
        if (used_ == 2) refill();
        return word_[used_++];
    }

    void refill() {
        philox4x32_ctr_t ctr = {{index_, chain_, block_, position_}};
        philox4x32_key_t key = {{key0_, key1_}};
        philox4x32_ctr_t out = philox4x32_R(10, ctr, key);
        word_[0] = static_cast<std::uint64_t>(out.v[0]) |
                   static_cast<std::uint64_t>(out.v[1]) << 32;
        word_[1] = static_cast<std::uint64_t>(out.v[2]) |
                   static_cast<std::uint64_t>(out.v[3]) << 32;
        ++index_;
        used_ = 0;
    }

    // A gamma of shape max(shape, 1) by Marsaglia and Tsang; for a shape
    // below 1, *logBoost is log(u) / shape, the log of the factor u^(1/shape)
    // that brings shape + 1 down to shape (otherwise 0).
    double gammaParts(double shape, double *logBoost) {
        double a = shape < 1 ? shape + 1 : shape;
        double d = a - 1.0 / 3.0;
        double c = 1 / std::sqrt(9 * d);
        double g;
        for (;;) {
            double x = normal();
            double v = 1 + c * x;
            if (v <= 0) continue;
            v = v * v * v;
            double u = uniform();
            double x2 = x * x;
            if (u < 1 - 0.0331 * x2 * x2 ||
                std::log(u) < 0.5 * x2 + d * (1 - v + std::log(v))) {
                g = d * v;
                break;
            }
        }
        *logBoost = shape < 1 ? std::log(uniform()) / shape : 0;
        return g;
    }

    std::uint32_t key0_, key1_;
    std::uint32_t chain_, block_, position_;
    std::uint32_t index_;
    std::uint64_t word_[2];
    unsigned used_;
};

static_assert(std::is_trivially_copyable<Stream>::value,
              "a Stream is plain data, copied by value into threads");

}  // namespace mirelta

#endif
