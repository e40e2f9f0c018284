\name{Gibbs}
\alias{Gibbs}
\title{The Native Sampler Entry}
\description{
  \code{Gibbs} is the shared library's entry for R's \code{\link{.C}}
  interface: one call runs a whole chain of the \code{"pointwise"} model
  of \code{\link{mirelta}} and returns every gene's share of retained
  sweeps with a non-zero effect. \code{mirelta()} is the convenient and
  checked way to run the sampler; the entry serves hosts that want the
  bare sampler, and as the reference that \code{mirelta()} reproduces.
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
  the call only name the elements of the returned list. The counts must be
  integer and the reals and vectors double (\code{as.integer},
  \code{as.double}): R refuses any other type with its error
  \dQuote{wrong type for argument \emph{n} in call to Gibbs} before the
  sampler runs. \code{.C} refuses \code{NA}, \code{NaN} and infinite
  values unless it is given \code{NAOK = TRUE}.

  \code{.C} cannot tell the sampler how long a vector is, so the caller
  must give these lengths (a shorter vector is read or written past its
  end): \code{nGen}, \code{nX}, \code{nY}, \code{nIter},
  \code{sgmAlfa}, \code{aSgm}, \code{bSgm}, \code{rho}, \code{muPi},
  \code{phiPi}, \code{kRho} and \code{burnIn} at least one element (only
  the first is read); \code{w}, \code{alfa}, \code{beta} and
  \code{probAlfa} at least \code{nGen}; \code{X} at least
  \code{nGen * nX} and \code{Y} at least \code{nGen * nY}. Running R
  with the environment variable \code{R_C_BOUNDS_CHECK=yes} makes
  \code{.C} report a write past the end of \code{probAlfa}.

  Only \code{Gibbs} can be called through \code{.C}. The draws and array
  helpers that the shared library also exports take values, not pointers:
  compiled code of other packages reaches them with \code{LinkingTo:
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

  Refused with an R error naming the argument, before any draw and with
  \code{.Random.seed} unchanged:
  \itemize{
    \item a negative \code{nGen}, \code{nX}, \code{nY} or \code{nIter};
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
  An interrupt (Ctrl-C) ends the call where R next looks for one (R does
  at every draw whose generator store collects garbage), with
  \code{probAlfa} not written and no memory kept.

  When the memory for a scratch row of a draw cannot be had, the run stops
  with the R error \dQuote{Falla al asignar memoria a los renglones del
  arreglo}; \code{probAlfa} is not written and the R session goes on.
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
set.seed(6)
nGen <- 50; nX <- 4; nY <- 4
X <- matrix(rnorm(nGen * nX, 5), nGen)
Y <- matrix(rnorm(nGen * nY, 5), nGen)
Y[1:5, ] <- Y[1:5, ] + 2
res <- .C("Gibbs",
          nGen = as.integer(nGen), nX = as.integer(nX), nY = as.integer(nY),
          nIter = 2000L, w = rep(1, nGen), X = as.double(X), Y = as.double(Y),
          alfa = rowMeans(Y) - rowMeans(X), beta = rowMeans(X),
          sgmAlfa = 1, aSgm = 2, bSgm = 1, rho = 0.1, muPi = 0.5,
          phiPi = 2, kRho = 5, reservedA = 0, burnIn = 1000,
          reservedB = 0, probAlfa = double(nGen), PACKAGE = "Mirelta")
round(res$probAlfa[1:10], 3)
}
\keyword{interface}
