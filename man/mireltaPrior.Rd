\name{mireltaPrior}
\alias{mireltaPrior}
\alias{print.mireltaPrior}
\title{Prior Constants of the Mirelta Model}
\description{
  Checks and collects the five prior constants of the model fitted by
  \code{\link{mirelta}}. Constants left \code{NULL} are set from the data
  when the model is fitted.
}
\usage{
mireltaPrior(aSgm = NULL, bSgm = NULL, muPi = 0.5, phiPi = 2, kRho = NULL)

\method{print}{mireltaPrior}(x, ...)
}
\arguments{
  \item{aSgm}{the shape of the inverse-gamma prior of every variance (the
    two group variances of each gene and the effect variance): one finite
    number above 0, or \code{NULL}.}
  \item{bSgm}{the rate of that inverse-gamma prior: one finite number above
    0, or \code{NULL}.}
  \item{muPi}{the mean of the Beta law of each gene's inclusion
    probability: one number strictly between 0 and 1. The prior
    probability of the slab is \code{rho * muPi}.}
  \item{phiPi}{the size of that Beta law (the sum of its two shapes,
    \code{phiPi * muPi} and \code{phiPi * (1 - muPi)}): one finite number
    above 0.}
  \item{kRho}{the prior count of the share parameter \eqn{\rho}{rho},
    Beta with shapes \code{kRho} and genes \eqn{-} \code{kRho}, so that
    \code{kRho / genes} is its prior mean: one finite number above 0, or
    \code{NULL}; \code{mirelta()} requires it to be below the number of
    genes.}
  \item{x}{a \code{"mireltaPrior"} object.}
  \item{\dots}{not used.}
}
\details{
  What \code{mirelta()} sets from the data:
  \describe{
    \item{\code{kRho}}{one tenth of the number of genes, so that the prior
      mean of \eqn{\rho}{rho} is 0.1.}
    \item{\code{aSgm}, \code{bSgm}}{from the genes' pooled within-group
      variances \eqn{s^2_i}{s2_i}: the scaled inverse chi-square law with
      \eqn{d_0}{d0} degrees of freedom and scale \eqn{s^2_0}{s02} that fits
      them by the moments of \eqn{\log s^2_i}{log s2_i}, as in an empirical
      Bayes moderation of variances, gives \code{aSgm} = \eqn{d_0/2}{d0 / 2}
      and \code{bSgm} = \eqn{d_0 s^2_0/2}{d0 * s02 / 2} (\eqn{d_0}{d0} at
      most \eqn{10^4}{1e4}; \eqn{d_0 = 2}{d0 = 2} and
      \eqn{s^2_0 = 1}{s02 = 1} when there are too few variances).}
  }
  The fitted object's \code{prior} holds the constants actually used.
  \code{mirelta()} also accepts a plain list of some of the constants.
}
\value{
  An object of class \code{"mireltaPrior"}: a list of \code{aSgm},
  \code{bSgm}, \code{muPi}, \code{phiPi} and \code{kRho} (doubles, or
  \code{NULL} for those left to the data). Invalid values are refused with
  an error naming the constant. \code{print} returns its argument
  invisibly.
}
\seealso{\code{\link{mirelta}}}
\examples{
mireltaPrior()
mireltaPrior(aSgm = 2, bSgm = 0.5, kRho = 20)
try(mireltaPrior(muPi = 1))
}
\keyword{models}
