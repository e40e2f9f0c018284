\name{Gibbs}
\alias{Gibbs}
\title{The Native Sampler Entry}
\description{
  \code{Gibbs} is the shared library's entry for R's \code{\link{.C}}
  interface: one call runs a whole chain of the \code{"pointwise"} model
  of \code{\link{mirelta}} and returns every gene's share of retained
  sweeps with a non-zero effect. The entry serves hosts that want the
  bare sampler, and is the reference that \code{mirelta()} reproduces.

  \strong{\code{Gibbs} trusts the lengths of its vectors, which
  \code{.C} cannot pass: a vector shorter than the counts say is read or
  written past its end, which crashes R or silently gives wrong shares}
  (see \sQuote{The caller's contract}). The safe route to the same draws
  is \code{mirelta(x, y, model = "pointwise")}, which checks its input
  and gives exactly the shares of \code{Gibbs} for the same seed (see the
  examples). \strong{Neither finds shifted genes}: the pointwise model
  gives them about the probabilities of every other gene (see
  \sQuote{The pointwise model}); use \code{mirelta()} with its default
  model for that.
}
\usage{
\special{.C("Gibbs", nGen, nX, nY, nIter, w, X, Y, alfa, beta, sgmAlfa,
   aSgm, bSgm, rho, muPi, phiPi, kRho, reservedA, burnIn, reservedB,
   probAlfa, PACKAGE = "Mirelta")}
}
\arguments{
  \item{nGen}{integer: the number of genes, the rows of \code{X} and
    \code{Y}.}
  \item{nX}{integer: the measurements per gene in the reference group
    (columns of \code{X}).}
  \item{nY}{integer: the measurements per gene in the comparison group
    (columns of \code{Y}).}
  \item{nIter}{integer: the number of sweeps.}
  \item{w}{double, \code{nGen} per-gene weights.}
  \item{X}{double, the \code{nGen} \eqn{\times}{x} \code{nX} reference
    matrix in R's column-major order (\code{as.double} of a matrix with the
    genes in rows).}
  \item{Y}{double, the \code{nGen} \eqn{\times}{x} \code{nY} comparison
    matrix, likewise.}
  \item{alfa}{double, \code{nGen} start values of the effects.}
  \item{beta}{double, \code{nGen} start values of the baselines.}
  \item{sgmAlfa}{double: the start value of the effect variance.}
  \item{aSgm}{double: the shape of the inverse-gamma prior of the
    variances.}
  \item{bSgm}{double: its rate.}
  \item{rho}{double: the start value of the share parameter.}
  \item{muPi}{double: the mean of the Beta law of the inclusion
    probabilities.}
  \item{phiPi}{double: its size.}
  \item{kRho}{double: the prior count of \code{rho}.}
  \item{reservedA}{double (such as \code{0}), of any length: never
    read. (The entry is registered with its argument types, and \code{.C}
    takes no \dQuote{any} type there, so these two are declared double.)}
  \item{burnIn}{double: the number of leading sweeps left out of the
    shares.}
  \item{reservedB}{double, likewise: never read.}
  \item{probAlfa}{double, \code{nGen} values: receives the result.}
}
\details{
  The arguments are taken by position, in the order above; their names in
  the call only name the elements of the returned list. Their types and
  lengths are the caller's to get right (\sQuote{The caller's contract}).

  Only \code{Gibbs} can be called through \code{.C}. The draws and array
  helpers that the shared library also exports take their counts and
  constants by value and return their results, which \code{.C} cannot
  call: compiled code of other packages reaches them with \code{LinkingTo:
  Mirelta}, \code{#include <mirelta.h>} (installed with the package) and
  \code{R_GetCCallable("Mirelta", "SgmYAuxCS")} and so on.

  The sampler runs \code{nIter} sweeps of the model described in
  \code{\link{mirelta}} with \code{model = "pointwise"}, every draw from R's
  generator, so that the same seed and arguments give the same result; the
  call advances \code{.Random.seed}. It works on copies: apart from
  \code{probAlfa} none of the arguments changes, and the final state of the
  chain is not returned.

  The share of gene \eqn{i} is the number of the sweeps from
  \code{burnIn} to \code{nIter - 1} (counting sweeps from 0) in which its
  effect was not zero, divided by their number. A fractional
  \code{burnIn} is truncated toward zero. When no sweep is retained
  (\code{burnIn >= nIter}, \code{nIter = 0} included) every share is
  \code{NaN}. With \code{nGen = 0} the sweeps still run and
  \code{probAlfa} is left as it was.

  An interrupt (Ctrl-C) ends the call where R next looks for one (R does
  at every draw whose generator store collects garbage), with
  \code{probAlfa} not written and no memory kept.

  When the memory for a scratch row of a draw cannot be had, the run stops
  with the R error \dQuote{Falla al asignar memoria a los renglones del
  arreglo}; \code{probAlfa} is not written and the R session goes on.
}
\section{The caller's contract}{
  \code{.C} hands the sampler bare pointers, never a length, so the
  sampler cannot see how long a vector is. The caller must give at least
  these lengths:
  \tabular{ll}{
    \code{nGen}, \code{nX}, \code{nY}, \code{nIter} \tab one integer
      each (only the first element is read) \cr
    \code{sgmAlfa}, \code{aSgm}, \code{bSgm}, \code{rho}, \code{muPi},
      \code{phiPi}, \code{kRho}, \code{burnIn} \tab one double each \cr
    \code{w}, \code{alfa}, \code{beta}, \code{probAlfa} \tab
      \code{nGen} doubles \cr
    \code{X} \tab \code{nGen * nX} doubles \cr
    \code{Y} \tab \code{nGen * nY} doubles \cr
    \code{reservedA}, \code{reservedB} \tab any double vector, even of
      length 0 (never read) \cr
  }
  Longer vectors are fine; only the leading elements are read. What
  happens otherwise is undefined and usually unseen: a count of length 0
  (\code{nGen = integer(0)}) is read from whatever lies in memory there,
  so the call runs with a count nobody gave, or is refused with a count
  in its message that nobody gave; a short \code{X}, \code{Y},
  \code{w}, \code{alfa} or \code{beta} is read past its end, and the
  shares come from numbers that are not the data, with no error; a
  \code{probAlfa} shorter than \code{nGen} is written past its end,
  which can crash R at once (a segmentation fault) or later.

  What the entry can check, it checks. R itself refuses a call with other
  than 20 arguments (\dQuote{Incorrect number of arguments (19), expecting
  20 for 'Gibbs'}), an argument of the wrong type (the counts must be
  integer and all else double: \dQuote{wrong type for argument \emph{n}
  in call to Gibbs}; use \code{as.integer} and \code{as.double}), and
  \code{NA}, \code{NaN} or infinite values unless it is given
  \code{NAOK = TRUE}. \code{Gibbs} then refuses, with an R error naming
  the argument, before any draw and with \code{.Random.seed} unchanged:
  \itemize{
    \item a count (\code{nGen}, \code{nX}, \code{nY} or \code{nIter})
      that is negative or \code{NA};
    \item element counts \code{nGen * nX}, \code{nGen * nY} or
      \code{nGen * nIter} beyond the largest 32-bit integer
      (2147483647); split the genes into smaller runs;
    \item a \code{burnIn} that is not a number, is negative or is above
      that integer limit;
    \item constants and start values outside the model: a weight in
      \code{w} that is not finite or not above 0; a \code{NaN} or
      \code{NA} in \code{X}, \code{Y}, \code{alfa} or \code{beta};
      \code{sgmAlfa}, \code{bSgm}, \code{phiPi} or \code{kRho} not
      above 0; \code{aSgm} below 0; \code{rho} or \code{muPi} not
      strictly between 0 and 1.
  }

  To try a call of one's own, run R with the environment variable
  \code{R_C_BOUNDS_CHECK=yes}: \code{.C} then pads every vector with
  guard bytes, so that an empty count or \code{burnIn} reads as a
  negative number, which \code{Gibbs} refuses, and a write past the end
  of \code{probAlfa} is reported after the call with the error
  \dQuote{array over-run in .C("Gibbs") in double argument 20}. A short
  \code{X}, \code{Y}, \code{w}, \code{alfa} or \code{beta} is read
  as the guard's values and still goes unseen.
}
\section{The pointwise model}{
  The pointwise model does not separate shifted genes. In the second
  example the first five of 50 genes are shifted by 3 standard
  deviations in 4 against 4 samples; \code{Gibbs} gives them
  probabilities of 0.033 to 0.054, like every other gene (0.036 to
  0.071), while \code{mirelta(X, Y, nIter = 2000)} with its default
  model gives the five 0.981 to 1 and the other 45 genes 0.011 to 0.252
  (measured with \code{set.seed(1)} on R's default generator; it warns
  that 50 genes are too few to read the null's scale from, and reads the
  moderated \eqn{t} against the \eqn{t} law itself). \code{\link{mirelta}}, section
  \sQuote{The marginal and pointwise models}, says why: the scores of
  single deviations drive the effect variance towards 0, after which
  every gene's probability is near the prior \code{rho * muPi}. The
  entry is kept for callers that need its draws exactly.
}
\value{
  The list that \code{.C} returns, one element per argument (named as in
  the call); its \code{probAlfa} element holds the shares, the sampler's
  estimates of each gene's posterior probability of a non-zero effect.
}
\seealso{\code{\link{mirelta}}, which runs the same sampler with
  \code{model = "pointwise"}, in chunks, with chains, checks and a fitted
  object.}
\examples{
## The entry, and the same run through mirelta(), which checks its input
set.seed(6)
nGen <- 50L; nX <- 4L; nY <- 4L
X <- matrix(rnorm(nGen * nX, 5), nGen)
Y <- matrix(rnorm(nGen * nY, 5), nGen)
Y[1:5, ] <- Y[1:5, ] + 2
start <- list(alfa = rowMeans(Y) - rowMeans(X), beta = rowMeans(X),
              sgmAlfa = 1, rho = 0.1)
set.seed(7)
res <- .C("Gibbs",
          nGen = nGen, nX = nX, nY = nY, nIter = 2000L,
          w = rep(1, nGen), X = as.double(X), Y = as.double(Y),
          alfa = start$alfa, beta = start$beta, sgmAlfa = start$sgmAlfa,
          aSgm = 2, bSgm = 1, rho = start$rho, muPi = 0.5, phiPi = 2,
          kRho = 5, reservedA = 0, burnIn = 1000, reservedB = 0,
          probAlfa = double(nGen), PACKAGE = "Mirelta")
round(res$probAlfa[1:10], 3)
set.seed(7)
fit <- mirelta(X, Y, nIter = 2000, burnIn = 1000, model = "pointwise",
               prior = mireltaPrior(aSgm = 2, bSgm = 1, muPi = 0.5,
                                    phiPi = 2, kRho = 5),
               start = start, progress = FALSE)
identical(unname(fit$prob), res$probAlfa)

## The pointwise model against the default model of mirelta()
set.seed(1)
X <- matrix(rnorm(nGen * nX), nGen)
Y <- matrix(rnorm(nGen * nY, mean = rep(c(3, 0), c(5, nGen - 5))), nGen)
res <- .C("Gibbs",
          nGen = nGen, nX = nX, nY = nY, nIter = 2000L,
          w = rep(1, nGen), X = X, Y = Y,
          alfa = rowMeans(Y) - rowMeans(X), beta = rowMeans(X),
          sgmAlfa = 1, aSgm = 1, bSgm = 0.1, rho = 0.5,
          muPi = 0.5, phiPi = 2, kRho = 5,
          reservedA = 0, burnIn = 1000, reservedB = 0,
          probAlfa = double(nGen), PACKAGE = "Mirelta")
range(res$probAlfa[1:5]); range(res$probAlfa[-(1:5)])
fit <- mirelta(X, Y, nIter = 2000, progress = FALSE)
range(fit$prob[1:5]); range(fit$prob[-(1:5)])
}
\keyword{interface}
